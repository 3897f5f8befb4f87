// The note and summary changes of the work page. Each runs inside `act`.
import { apiCall } from '../../foundation/api';
import type { Note, Summary } from '../../foundation/records';

export interface NewNote {
  text: string;
  shared: boolean;
  projectId: string;
  workDate: string;
}

export function createNote(body: NewNote): Promise<unknown> {
  return apiCall('/notes', 'POST', body);
}

/** Project and date are fixed once a note exists: only its text and sharing change. */
export function updateNote(note: Note, body: { text: string; shared: boolean }): Promise<unknown> {
  return apiCall(`/notes/${encodeURIComponent(note.id)}`, 'PATCH', body);
}

export function deleteNote(note: Note): Promise<unknown> {
  return apiCall(`/notes/${encodeURIComponent(note.id)}`, 'DELETE');
}

/** A new summary carries no status: the server keeps it as a draft. */
export function createSummary(body: { text: string; month: string }): Promise<unknown> {
  return apiCall('/summaries', 'POST', body);
}

export function reviewSummary(
  summary: Summary,
  body: { text: string; status: 'approved' | 'draft' },
): Promise<unknown> {
  return apiCall(`/summaries/${encodeURIComponent(summary.id)}`, 'PATCH', body);
}

/**
 * Asks the server's AI provider for a draft. The key is the form's own: a
 * retry after an answer that was lost or came too late (a slow provider can
 * outlast the request's time limit) is recognised by the server and answered
 * with the draft it already made, instead of making a second one.
 */
export function generateSummary(
  body: { month: string; providerId: string; consent: true },
  idempotencyKey: string,
): Promise<unknown> {
  return apiCall('/summaries/generate', 'POST', body, idempotencyKey);
}
