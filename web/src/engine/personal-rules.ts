// The changes the personal space answers itself, as the server would answer
// them for a lone administrator. One table says which calls exist; each rule
// changes the document it is given in place and answers the record, or
// throws and leaves the stored document untouched (the rules run inside one
// compare-and-set write, which may run them again on a fresher document).
// Any call not in the table needs a team: members, passwords, AI providers,
// assistant tokens, an administrator's stop of another member's timer, and
// any path or method the client never sends.
import { translate } from '../foundation/i18n';
import { deepCopy } from './context';
import { isValidDate, isValidTimeZone } from './time';
import { applyTimerAction, buildManualEntry, findActiveEntry, type TimerAction } from './timer';
import type { AuditEvent, Note, Project, Summary, Task, TimeEntry, Workspace } from '../foundation/records';
import type { LocalDocument } from './types';

export const NAME_LIMIT = 200;
export const DESCRIPTION_LIMIT = 2000;
export const TEXT_LIMIT = 8000;
export const AUDIT_LIMIT = 1000;
const REASON_MINIMUM = 5;
const DEFAULT_COLOR = '#087f75';

export const TEAM_ONLY = 'Cette fonction est disponible dans un espace d’équipe connecté.';

type Body = Record<string, unknown>;

/** One change asked of the personal space. */
export interface PersonalCall {
  body: Body;
  /** The path's segments after its leading "/"; `:id` segments of the rule's path are decoded. */
  segments: string[];
  idempotencyKey: string | null;
  /** Server time in whole seconds. */
  now: number;
  uuid: () => string;
}

interface PersonalRule {
  method: string;
  /** Segments joined by "/"; ":id" stands for any one non-empty segment. */
  path: string;
  apply(document: LocalDocument, call: PersonalCall): unknown;
}

function fail(message: string): never {
  throw new Error(translate(message));
}

/** A body value read as text; absent values give the empty text. */
function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

function given(value: unknown): boolean {
  return value !== undefined && value !== null;
}

/**
 * The first `limit` UTF-16 code units of a text, one fewer when the cut
 * would split a surrogate pair: half a character is not valid text and the
 * store would refuse the whole document.
 */
export function cut(value: string, limit: number): string {
  if (value.length <= limit) return value;
  const last = value.charCodeAt(limit - 1);
  return value.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit);
}

function findProject(document: LocalDocument, id: string): Project | undefined {
  return document.projects.find((project) => project.id === id);
}

// ---- Timer, workspace, projects and tasks ------------------------------------

function timerRule(action: TimerAction): PersonalRule['apply'] {
  // The personal space never queues uploads: it has no server.
  return (document, call) => applyTimerAction(document, action, call.body, call.now, false, call.uuid);
}

function updateWorkspace(document: LocalDocument, { body }: PersonalCall): Workspace {
  const timezone = text(body.timezone);
  if (!isValidTimeZone(timezone)) fail('Fuseau horaire invalide.');
  const workspace = document.session.workspace;
  // Entries keep the dates they were given in the first zone; deleted ones
  // still sit in the audit journal with those dates.
  if (document.entries.length > 0 && timezone !== workspace.timezone)
    fail('Le fuseau reste fixe après la première saisie.');
  workspace.name = cut(text(body.name).trim(), NAME_LIMIT);
  workspace.timezone = timezone;
  return workspace;
}

function createTask(document: LocalDocument, { body, segments, uuid }: PersonalCall): Task {
  const project = findProject(document, segments[1]);
  if (!project) fail('Projet introuvable.');
  const task: Task = {
    id: uuid(),
    projectId: project.id,
    name: cut(text(body.name).trim(), NAME_LIMIT),
    archived: false,
  };
  project.tasks.push(task);
  return task;
}

function saveProject(document: LocalDocument, { body, segments, uuid }: PersonalCall): Project {
  const existing = segments.length > 1 ? findProject(document, segments[1]) : undefined;
  if (segments.length > 1 && (!existing || existing.version !== body.version)) fail('Ce projet a changé. Actualisez.');
  if (existing && body.archived === true && findActiveEntry(document)?.projectId === existing.id) {
    fail('Terminez le chronomètre avant d’archiver ce projet.');
  }
  const project: Project = {
    id: existing?.id ?? uuid(),
    name: cut(text(given(body.name) ? body.name : existing?.name).trim(), NAME_LIMIT),
    description: cut(text(given(body.description) ? body.description : existing?.description), DESCRIPTION_LIMIT),
    color: text(given(body.color) ? body.color : (existing?.color ?? DEFAULT_COLOR)),
    archived: Boolean(given(body.archived) ? body.archived : existing?.archived),
    version: existing ? existing.version + 1 : 1,
    // Only one person works here, whatever the form sent.
    memberIds: [document.session.member.id],
    tasks: existing?.tasks ?? [],
  };
  if (project.name === '') fail('Précisez le nom du projet.');
  document.projects = document.projects.filter((candidate) => candidate !== existing);
  document.projects.push(project);
  return project;
}

function changeTask(document: LocalDocument, { body, segments }: PersonalCall): Task {
  const task = document.projects.flatMap((project) => project.tasks).find((candidate) => candidate.id === segments[1]);
  if (!task) fail('Tâche introuvable.');
  if (typeof body.name === 'string' && body.name !== '') task.name = cut(body.name.trim(), NAME_LIMIT);
  if ('archived' in body) task.archived = Boolean(body.archived);
  return task;
}

// ---- Time entries -------------------------------------------------------------

function manualEntry(document: LocalDocument, { body, idempotencyKey, now, uuid }: PersonalCall): TimeEntry {
  // A repeated submission answers what the first one made.
  const known = idempotencyKey === null ? undefined : document.entries.find((entry) => entry.id === idempotencyKey);
  if (known) return known;
  const entry = buildManualEntry(document, body, null, now, uuid);
  entry.description = cut(entry.description, DESCRIPTION_LIMIT);
  if (idempotencyKey !== null) entry.id = idempotencyKey;
  document.entries.unshift(entry);
  return entry;
}

type EntryChange = 'time.delete' | 'time.description' | 'time.correct';

/** Deletions and corrections of a finished entry, each written down in the audit journal first. */
function changeEntry(action: EntryChange): PersonalRule['apply'] {
  return (document, { body, segments, now, uuid }) => {
    const index = document.entries.findIndex((entry) => entry.id === segments[1]);
    const entry = document.entries[index];
    if (!entry || entry.state !== 'finished' || entry.version !== body.version) {
      fail('Ce temps a changé. Actualisez avant de le corriger.');
    }
    const reason = text(body.reason);
    if (reason.trim().length < REASON_MINIMUM) fail('Expliquez la correction (au moins 5 caractères).');
    const record: AuditEvent = {
      id: uuid(),
      action,
      actorName: document.session.member.name,
      createdAt: now,
      detail: JSON.stringify({ reason, before: deepCopy(entry) }),
    };
    document.audit = [record, ...(document.audit ?? [])].slice(0, AUDIT_LIMIT);

    if (action === 'time.delete') {
      // Kept in the document so the journal's "before" still points somewhere; the views leave it out.
      entry.state = 'deleted';
      entry.version += 1;
      return entry;
    }
    if (action === 'time.description') {
      entry.description = cut(text(body.description), DESCRIPTION_LIMIT);
      entry.version += 1;
      return entry;
    }
    const corrected = buildManualEntry(document, body, entry, now, uuid);
    corrected.description = cut(corrected.description, DESCRIPTION_LIMIT);
    document.entries[index] = corrected;
    return corrected;
  };
}

// ---- Notes and summaries --------------------------------------------------------

function deleteNote(document: LocalDocument, { segments }: PersonalCall): { ok: true } {
  document.notes = document.notes.filter((note) => note.id !== segments[1]);
  return { ok: true };
}

function saveNote(document: LocalDocument, { body, segments, now, uuid }: PersonalCall): Note {
  const existing = segments.length > 1 ? document.notes.find((note) => note.id === segments[1]) : undefined;
  const workDate = text(given(body.workDate) ? body.workDate : existing?.workDate);
  if (!isValidDate(workDate)) fail('Date invalide.');
  const project = findProject(document, text(given(body.projectId) ? body.projectId : existing?.projectId));
  if (!project) fail('Projet introuvable.');
  const note: Note = {
    id: existing?.id ?? uuid(),
    memberId: document.session.member.id,
    projectId: project.id,
    projectName: project.name,
    workDate,
    text: cut(text(given(body.text) ? body.text : existing?.text), TEXT_LIMIT),
    shared: Boolean(given(body.shared) ? body.shared : existing?.shared),
    source: 'human',
    createdAt: existing?.createdAt ?? now,
    updatedAt: now,
  };
  document.notes = document.notes.filter((candidate) => candidate !== existing);
  document.notes.push(note);
  return note;
}

function saveSummary(document: LocalDocument, { body, segments, now, uuid }: PersonalCall): Summary {
  const existing = segments.length > 1 ? document.summaries.find((summary) => summary.id === segments[1]) : undefined;
  const approved = body.status === 'approved';
  const summary: Summary = {
    id: existing?.id ?? uuid(),
    memberId: document.session.member.id,
    month: text(given(body.month) ? body.month : existing?.month),
    text: cut(text(given(body.text) ? body.text : existing?.text), TEXT_LIMIT),
    // A change without a status makes the summary a draft again.
    status: approved ? 'approved' : 'draft',
    source: 'human',
    entryIds: [],
    createdAt: existing?.createdAt ?? now,
    approvedAt: approved ? now : null,
  };
  document.summaries = document.summaries.filter((candidate) => candidate !== existing);
  document.summaries.push(summary);
  return summary;
}

// ---- The table ------------------------------------------------------------------

/** Every change the personal space makes; the first row that matches applies. */
export const PERSONAL_RULES: readonly PersonalRule[] = [
  { method: 'POST', path: 'timer/start', apply: timerRule('start') },
  { method: 'POST', path: 'timer/pause', apply: timerRule('pause') },
  { method: 'POST', path: 'timer/resume', apply: timerRule('resume') },
  { method: 'POST', path: 'timer/stop', apply: timerRule('stop') },
  { method: 'PATCH', path: 'workspace', apply: updateWorkspace },
  { method: 'POST', path: 'projects/:id/tasks', apply: createTask },
  { method: 'POST', path: 'projects', apply: saveProject },
  { method: 'PATCH', path: 'projects/:id', apply: saveProject },
  { method: 'PATCH', path: 'tasks/:id', apply: changeTask },
  { method: 'POST', path: 'time-entries', apply: manualEntry },
  { method: 'DELETE', path: 'time-entries/:id', apply: changeEntry('time.delete') },
  { method: 'PATCH', path: 'time-entries/:id/description', apply: changeEntry('time.description') },
  { method: 'PATCH', path: 'time-entries/:id', apply: changeEntry('time.correct') },
  { method: 'DELETE', path: 'notes/:id', apply: deleteNote },
  { method: 'POST', path: 'notes', apply: saveNote },
  { method: 'PATCH', path: 'notes/:id', apply: saveNote },
  { method: 'POST', path: 'summaries', apply: saveSummary },
  { method: 'PATCH', path: 'summaries/:id', apply: saveSummary },
];

function decode(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

/** The path's segments after its leading "/", without the query. */
export function pathSegments(path: string): string[] {
  const bare = path.split(/[?#]/, 1)[0];
  return bare.replace(/^\//, '').split('/');
}

/** The rule for a call and the call's decoded segments, or null when only a team space offers it. */
export function findPersonalRule(
  method: string,
  path: string,
): { apply: PersonalRule['apply']; segments: string[] } | null {
  const segments = pathSegments(path);
  const upper = method.toUpperCase();
  for (const rule of PERSONAL_RULES) {
    const pattern = rule.path.split('/');
    if (rule.method !== upper || pattern.length !== segments.length) continue;
    const matches = pattern.every((part, i) => (part === ':id' ? segments[i] !== '' : part === segments[i]));
    if (matches) return { apply: rule.apply, segments: segments.map(decode) };
  }
  return null;
}

export function teamOnly(): Error {
  return new Error(translate(TEAM_ONLY));
}
