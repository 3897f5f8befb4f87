// Timer actions and manual entries, applied to the local document first.
// These are pure changes of the document they are given (apart from fresh
// UUIDs): they run inside a compare-and-set write that may run them again on a
// fresher document, and every failure leaves the document as it was.
import { translate } from '../foundation/i18n';
import { dateInTimeZone, isValidDate, parseDuration, parseTimestamp } from './time';
import { deepCopy } from './context';
import type { Project, Task, TimeEntry } from '../foundation/records';
import { forgetUploadsUpTo, rebase, renewKey } from './upload-records';
import type { LocalDocument, PendingMutation } from './types';

export type TimerAction = 'start' | 'pause' | 'resume' | 'stop';

export const TIMER_ACTIONS: readonly TimerAction[] = ['start', 'pause', 'resume', 'stop'];

const DESCRIPTION_LIMIT = 2000;
const MANUAL_DURATION_LIMIT = 86_400;
const INTERVAL_LIMIT = 604_800;

type Body = Record<string, unknown>;

function bodyOf(body: unknown): Body {
  return typeof body === 'object' && body !== null ? (body as Body) : {};
}

/** A body value read as text; absent values give the empty text. */
function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

function fail(message: string): never {
  throw new Error(translate(message));
}

/** The entry is a timer still counting or paused: one a later action may change. */
export function isActive(entry: { state: string }): boolean {
  return entry.state === 'running' || entry.state === 'paused';
}

export function findActiveEntry(document: Pick<LocalDocument, 'entries'>): TimeEntry | null {
  return document.entries.find(isActive) ?? null;
}

function openProject(document: LocalDocument, projectId: string): Project | null {
  return document.projects.find((project) => project.id === projectId && !project.archived) ?? null;
}

function openTask(project: Project, taskId: string): Task | null {
  return project.tasks.find((task) => task.id === taskId && !task.archived) ?? null;
}

/** Who the entry belongs to and what it is booked on, as the entry copies them. */
function ownership(document: LocalDocument, project: Project, task: Task | null) {
  const member = document.session.member;
  return {
    memberId: member.id,
    memberName: member.name,
    projectId: project.id,
    projectName: project.name,
    projectColor: project.color,
    taskId: task?.id ?? null,
    taskName: task?.name ?? null,
  };
}

/**
 * Applies a timer action to the document and answers the changed or new
 * entry. With `queue`, the change also replaces the entry's queued upload.
 */
export function applyTimerAction(
  document: LocalDocument,
  action: TimerAction,
  rawBody: unknown,
  now: number,
  queue: boolean,
  uuid: () => string,
): TimeEntry {
  const body = bodyOf(rawBody);
  const active = findActiveEntry(document);
  let entry: TimeEntry;

  if (action === 'start') {
    if (active) fail('Un chronomètre est déjà actif sur un de vos appareils.');
    const project = openProject(document, text(body.projectId));
    if (!project) fail('Projet introuvable ou archivé.');
    const taskId = text(body.taskId);
    const task = openTask(project, taskId);
    if (taskId !== '' && !task) fail('Tâche introuvable ou archivée.');
    entry = {
      id: uuid(),
      ...ownership(document, project, task),
      kind: 'timer',
      state: 'running',
      description: text(body.description).slice(0, DESCRIPTION_LIMIT),
      workDate: null,
      seconds: 0,
      version: 1,
      createdAt: now,
      updatedAt: now,
      segments: [{ startedAt: now, endedAt: null }],
    };
    document.entries.unshift(entry);
  } else {
    if (!active || active.version !== body.version) fail('Le chronomètre a changé sur un autre appareil. Actualisez.');
    if (now < active.updatedAt) fail('L’horloge locale a reculé. Corrigez-la avant de continuer.');
    if ((action === 'pause' && active.state !== 'running') || (action === 'resume' && active.state !== 'paused')) {
      fail('Le chronomètre a déjà changé d’état.');
    }
    entry = active;
    const open = entry.segments.find((segment) => segment.endedAt === null);
    if (open) {
      open.endedAt = now;
      entry.seconds += now - open.startedAt;
    }
    if (action === 'resume') entry.segments.push({ startedAt: now, endedAt: null });
    entry.state =
      action === 'pause' ? 'paused' : action === 'resume' ? 'running' : entry.seconds > 0 ? 'finished' : 'deleted';
    entry.updatedAt = now;
    entry.version += 1;
  }

  if (queue) {
    const place = document.pending.findIndex((item) => item.entry.id === entry.id);
    const previous = place >= 0 ? document.pending[place] : undefined;
    const baseVersion = previous ? previous.baseVersion : action === 'start' ? null : (body.version as number);
    const item: PendingMutation = { mutationId: uuid(), baseVersion, entry: deepCopy(entry) };
    // Uploads of the replaced item that may have reached the server stay
    // known, so that the server's version can be recovered before this one
    // is sent (a lost answer must not turn into a conflict).
    if (previous?.unconfirmed?.length) item.unconfirmed = previous.unconfirmed;
    // The merged change keeps the place of the entry's first queued change:
    // what the member did meanwhile (a meeting entered inside a pause) may
    // only make sense to the server once the timer's pause has reached it.
    if (previous) document.pending[place] = item;
    else document.pending.push(item);
  }
  return entry;
}

export interface ManualEntryBody {
  projectId?: unknown;
  taskId?: unknown;
  description?: unknown;
  kind?: unknown;
  workDate?: unknown;
  duration?: unknown;
  startedAt?: unknown;
  endedAt?: unknown;
  allowOverlap?: unknown;
}

/**
 * Builds (without storing it) a finished entry from a manual entry's body,
 * or the corrected version of `existing`. The duration and timestamp readers'
 * own French messages pass through untranslated.
 */
export function buildManualEntry(
  document: LocalDocument,
  rawBody: unknown,
  existing: TimeEntry | null,
  now: number,
  uuid: () => string,
): TimeEntry {
  const body = bodyOf(rawBody) as ManualEntryBody;
  const project = openProject(document, text(body.projectId));
  if (!project) fail('Projet introuvable ou archivé.');
  // A task that no longer exists is dropped rather than refused.
  const task = openTask(project, text(body.taskId));
  const kind = text(body.kind) === '' ? 'interval' : text(body.kind);
  let seconds: number;
  let workDate: string | null = null;
  let segments: TimeEntry['segments'] = [];

  if (kind === 'duration') {
    const date = text(body.workDate);
    if (!isValidDate(date) || date > dateInTimeZone(now, document.session.workspace.timezone)) fail('Date invalide.');
    seconds = parseDuration(text(body.duration));
    if (seconds > MANUAL_DURATION_LIMIT) fail('La durée est limitée à 24 h par saisie.');
    workDate = date;
  } else {
    const start = parseTimestamp(text(body.startedAt));
    const end = parseTimestamp(text(body.endedAt));
    if (!(end > start) || start < 0 || end > now || end - start > INTERVAL_LIMIT) {
      fail('L’intervalle doit être positif et entièrement passé.');
    }
    if (body.allowOverlap !== true) {
      const overlaps = document.entries.some(
        (other) =>
          other.id !== existing?.id &&
          other.state !== 'deleted' &&
          other.segments.some((segment) => segment.startedAt < end && (segment.endedAt ?? now) > start),
      );
      if (overlaps) fail('Ce temps chevauche un autre intervalle. Confirmez le chevauchement.');
    }
    seconds = end - start;
    segments = [{ startedAt: start, endedAt: end }];
  }

  return {
    id: existing?.id ?? uuid(),
    ...ownership(document, project, task),
    kind,
    state: 'finished',
    description: text(body.description),
    workDate,
    seconds,
    version: existing ? existing.version + 1 : 1,
    createdAt: existing?.createdAt ?? now,
    updatedAt: now,
    segments,
  };
}

/**
 * A timer never runs again once stopped, so a server answer that shows one
 * running or paused at a later version than the stopped copy here means an
 * earlier upload of it landed after the stop (a slow copy still on its way,
 * sent before the stop was). The stop is queued again against that version,
 * as the member left it. Answers whether it was.
 */
export function restoreStop(document: LocalDocument, serverEntry: TimeEntry, uuid: () => string): boolean {
  const local = document.entries.find((entry) => entry.id === serverEntry.id);
  if (!local || local.kind !== 'timer' || isActive(local) || !isActive(serverEntry)) return false;
  if (!(serverEntry.version > local.version)) return false;
  if (document.pending.some((item) => item.entry.id === local.id)) return false;
  document.pending.push({ mutationId: uuid(), baseVersion: serverEntry.version, entry: deepCopy(local) });
  return true;
}

/**
 * Folds an accepted upload into a freshly read document. Answers what it
 * found: the uploaded item itself (`settled`); the uploaded item, answered by
 * a repeat older than a version known here, so queued again under a new key
 * (`requeued`); a newer item of the same entry now based on the server's
 * version (`rebased`); a newer item already based on that version or a later
 * one (`stale`); or nothing (`gone`).
 */
export function settleUpload(
  document: LocalDocument,
  uploaded: { mutationId: string; entry: { id: string } },
  serverEntry: TimeEntry,
  uuid: () => string,
): 'settled' | 'requeued' | 'rebased' | 'stale' | 'gone' {
  const item = document.pending.find((candidate) => candidate.entry.id === uploaded.entry.id);
  if (!item) {
    restoreStop(document, serverEntry, uuid);
    return 'gone';
  }
  if (item.mutationId !== uploaded.mutationId) {
    // An earlier upload of the entry: its answer is known now, whatever it
    // says. A late one (the other window's, or a repeat) may name a version
    // the newer item has already moved past: its base only ever moves forward.
    forgetUploadsUpTo(item, uploaded.mutationId);
    return rebase(item, serverEntry.version, uuid) ? 'rebased' : 'stale';
  }
  // Only a timer's upload starts from a version: a manual entry is made once
  // by its local id, and the server answers every copy with that entry.
  const known = item.entry.kind === 'timer' ? item.baseVersion : null;
  if (known !== null && known !== undefined && serverEntry.version <= known) {
    // The server answered this change as it applied it the first time, and
    // has held a later version since (an earlier upload landed after it, or
    // another device changed the entry): the change is not what the server
    // holds now. It goes again, under a new key, against the version known
    // to be there; the entry stays as the member left it.
    renewKey(item, uuid);
    return 'requeued';
  }
  settleWith(document, item, serverEntry);
  return 'settled';
}

/** Takes the server's entry in place of a queued change the server holds. */
export function settleWith(document: LocalDocument, item: PendingMutation, serverEntry: TimeEntry): void {
  document.pending = document.pending.filter((candidate) => candidate !== item);
  document.entries = document.entries.filter((entry) => entry.id !== serverEntry.id && entry.id !== item.entry.id);
  document.entries.unshift(serverEntry);
}
