// The requests of the times page. Each change carries the key it is given:
// the form's own key, so that a resubmission after a failure is recognised
// as the same change, or a fresh one.
import { apiCall } from '../../foundation/api';
import type { TimeEntry } from '../../foundation/records';

export const PAGE_SIZE = 50;

/** The offset of the last page that holds entries among `total`; 0 when there are none. */
export function lastPageOffset(total: number): number {
  return total > 0 ? Math.floor((total - 1) / PAGE_SIZE) * PAGE_SIZE : 0;
}

/** One page of a month's entries and the month's total count. */
export interface TimeEntryPage {
  items: TimeEntry[];
  total: number;
}

/** `member` is "me" or a member id; `offset` counts entries. */
export async function loadTimePage(month: string, member: string, offset: number): Promise<TimeEntryPage> {
  const query = new URLSearchParams({ month, memberId: member, offset: String(offset) });
  const answer = (await apiCall(`/time-entries?${query}`)) as Partial<TimeEntryPage> | null;
  return { items: answer?.items ?? [], total: answer?.total ?? 0 };
}

export function addTime(body: Record<string, unknown>, key: string): Promise<unknown> {
  return apiCall('/time-entries', 'POST', body, key);
}

export function correctDescription(id: string, body: Record<string, unknown>, key: string): Promise<unknown> {
  return apiCall(`/time-entries/${encodeURIComponent(id)}/description`, 'PATCH', body, key);
}

export function correctTime(id: string, body: Record<string, unknown>, key: string): Promise<unknown> {
  return apiCall(`/time-entries/${encodeURIComponent(id)}`, 'PATCH', body, key);
}

export function deleteTime(entry: TimeEntry, reason: string): Promise<unknown> {
  return apiCall(`/time-entries/${encodeURIComponent(entry.id)}`, 'DELETE', { version: entry.version, reason });
}
