// An in-memory server for the engine's tests, answering through a function
// shaped like `apiFetch`: the routes the engine reads and uploads to, with
// versions, idempotency-key replay, and faults — the server away, answers
// lost after the change was applied, temporary failures, refusals and
// latency measured in turns of the event loop (never in time).
import { ApiError } from '../../foundation/api';
import { dateInTimeZone, isValidDate, parseDuration, parseTimestamp } from '../../engine/time';
import type { ApiRequest } from '../../foundation/records';

export const UNREACHABLE = 'Serveur injoignable. Vérifiez votre connexion et l’adresse du serveur.';
export const INTERRUPTED = 'La réponse du serveur a été interrompue.';
/** A strict server's refusal of a key that comes back with another body. */
export const KEY_REUSED = 'Cette clé d’idempotence a déjà servi pour une autre requête.';

export const SERVER_MESSAGES = {
  syncConflict: 'Ce temps a changé sur le serveur. Vos données locales sont conservées ; résolvez le conflit.',
  syncTimer: 'Un autre chronomètre est actif sur le serveur. Terminez-le avant de synchroniser.',
  syncOverlap: 'Ce temps chevauche un temps du serveur. Vos données locales sont conservées.',
  syncClock: 'L’horloge locale est incohérente. Corrigez les dates avant de synchroniser.',
};

export interface ServerEntry {
  id: string;
  memberId: string;
  projectId: string;
  taskId: string | null;
  kind: string;
  state: string;
  description: string;
  workDate: string | null;
  seconds: number;
  version: number;
  createdAt: number;
  updatedAt: number;
  segments: { startedAt: number; endedAt: number | null }[];
}

export interface Fault {
  /** Exact path (with its query), or a prefix ending in "*". */
  path: string;
  method?: string;
  /** Only requests whose body this accepts. */
  match?: (body: any) => boolean;
  /** Uses left; the fault is removed after the last (default: once). */
  times?: number;
  /** Answer this status without applying anything. */
  status?: number;
  message?: string;
  /** Apply the change, then fail as if the connection broke before the answer arrived. */
  lose?: boolean;
  /** Fail as an unreachable server, without applying anything. */
  down?: boolean;
  /** Turns of the event loop before the request is handled, and before its answer leaves. */
  before?: number;
  after?: number;
}

export interface ServerRequest {
  method: string;
  path: string;
  key: string;
  body: unknown;
  outcome?: 'applied' | 'replayed' | 'refused' | 'read' | 'unreachable' | 'lost' | 'fault';
  status?: number;
}

class HttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

function sortedCopy(value: unknown): unknown {
  return JSON.parse(
    JSON.stringify(value, (_key, inner: unknown) =>
      inner && typeof inner === 'object' && !Array.isArray(inner)
        ? Object.fromEntries(
            Object.keys(inner)
              .sort()
              .map((key) => [key, (inner as Record<string, unknown>)[key]]),
          )
        : inner,
    ),
  );
}

export const turns = async (count: number): Promise<void> => {
  for (let i = 0; i < count; i += 1) await new Promise<void>((resolve) => setImmediate(resolve));
};

export interface FakeServerOptions {
  /** The computer's clock in ms, shared with the engines. */
  clock: () => number;
  /** Server clock minus the computer's, in whole seconds. */
  offset?: number;
}

/** The seconds of the closed segments: an open one has not counted yet. */
function closedSeconds(segments: ServerEntry['segments']): number {
  return segments.reduce((sum, s) => sum + (s.endedAt === null ? 0 : s.endedAt - s.startedAt), 0);
}

export class FakeServer {
  readonly member = {
    id: '6a1f0c2e-0000-4000-8000-0000000000a1',
    name: 'Alice Martin',
    email: 'alice@example.test',
    role: 'admin',
    enabled: true,
    createdAt: 1_700_000_000,
  };
  readonly workspace = { id: '6a1f0c2e-0000-4000-8000-000000000001', name: 'Atelier Nord', timezone: 'Europe/Paris' };
  csrf = 'csrf-1';
  projects = [
    {
      id: 'p-site',
      name: 'Refonte du site',
      description: '',
      color: '#087f75',
      archived: false,
      version: 1,
      memberIds: [this.member.id],
      tasks: [
        { id: 't-maquettes', projectId: 'p-site', name: 'Maquettes', archived: false },
        { id: 't-ancienne', projectId: 'p-site', name: 'Ancienne file', archived: true },
      ],
    },
    {
      id: 'p-support',
      name: 'Support client',
      description: '',
      color: '#c2410c',
      archived: false,
      version: 1,
      memberIds: [this.member.id],
      tasks: [],
    },
    {
      id: 'p-archive',
      name: 'Ancien projet',
      description: '',
      color: '#444444',
      archived: true,
      version: 3,
      memberIds: [this.member.id],
      tasks: [],
    },
  ];
  entries: ServerEntry[] = [];
  /** Local id of an import to the entry it made. */
  readonly imported = new Map<string, string>();
  readonly requests: ServerRequest[] = [];
  faults: Fault[] = [];
  up = true;
  /** Latency applied to every request without a fault of its own. */
  latency = { before: 0, after: 0 };
  /**
   * When a change's replay record is kept: at once (the stand-in server);
   * only when its answer leaves, as a server handling requests concurrently
   * does, so that a duplicate arriving meanwhile is handled as a new request;
   * or never (a server that forgot its keys).
   */
  replayRecords: 'at-apply' | 'at-answer' | 'never' = 'at-apply';
  /**
   * What a key that comes back with another body gets: the first answer
   * again (lenient), or a refusal that applies nothing (strict), as servers
   * that follow the common Idempotency-Key practice answer.
   */
  keys: 'lenient' | 'strict' = 'lenient';

  private readonly replays = new Map<string, { status: number; body: unknown; sent: string }>();
  private readonly clock: () => number;
  private readonly offset: number;
  private counter = 0;

  constructor(options: FakeServerOptions) {
    this.clock = options.clock;
    this.offset = options.offset ?? 0;
  }

  now(): number {
    return Math.floor(this.clock() / 1000) + this.offset;
  }

  /** Successful changes that were applied (not replayed), in order. */
  applied(): ServerRequest[] {
    return this.requests.filter((request) => request.outcome === 'applied');
  }

  readonly apiFetch: ApiRequest = async (path, method = 'GET', body, idempotencyKey) => {
    const key = idempotencyKey ?? `fresh-${(this.counter += 1)}`;
    const request: ServerRequest = { method, path, key, body: body === undefined ? undefined : sortedCopy(body) };
    this.requests.push(request);
    const fault = this.takeFault(method, path, body);
    await turns(fault?.before ?? this.latency.before);
    if (!this.up || fault?.down) {
      request.outcome = 'unreachable';
      throw UNREACHABLE;
    }
    if (fault?.status !== undefined) {
      request.outcome = 'fault';
      request.status = fault.status;
      throw new ApiError(fault.status, fault.message ?? 'Erreur simulée du serveur.');
    }

    const replayKey = method === 'GET' ? null : `${method}\n${path}\n${key}`;
    const sent = JSON.stringify(request.body ?? {});
    let answer: { status: number; body: unknown };
    const kept = replayKey === null ? undefined : this.replays.get(replayKey);
    if (kept && this.keys === 'strict' && kept.sent !== sent) {
      answer = { status: 422, body: { message: KEY_REUSED } };
      request.outcome = 'refused';
    } else if (kept) {
      answer = kept;
      request.outcome = 'replayed';
    } else {
      try {
        answer = { status: 200, body: sortedCopy(this.handle(method, path, body === undefined ? {} : body)) };
        request.outcome = method === 'GET' ? 'read' : 'applied';
      } catch (error) {
        if (!(error instanceof HttpError)) throw error;
        answer = { status: error.status, body: { message: error.message } };
        request.outcome = 'refused';
      }
      if (replayKey !== null && answer.status < 300 && this.replayRecords === 'at-apply')
        this.replays.set(replayKey, { ...answer, sent });
    }
    request.status = answer.status;

    await turns(fault?.after ?? this.latency.after);
    if (replayKey !== null && answer.status < 300 && this.replayRecords === 'at-answer' && !kept)
      this.replays.set(replayKey, { ...answer, sent });
    if (!this.up || fault?.lose) {
      request.outcome = request.outcome === 'applied' ? 'lost' : request.outcome;
      throw INTERRUPTED;
    }
    if (answer.status >= 300) throw new ApiError(answer.status, (answer.body as { message: string }).message);
    return JSON.parse(JSON.stringify(answer.body)) as unknown;
  };

  private takeFault(method: string, path: string, body: unknown): Fault | undefined {
    const index = this.faults.findIndex(
      (fault) =>
        (!fault.method || fault.method === method) &&
        (fault.path.endsWith('*') ? path.startsWith(fault.path.slice(0, -1)) : fault.path === path) &&
        (!fault.match || fault.match(body)),
    );
    if (index < 0) return undefined;
    const fault = this.faults[index];
    const left = (fault.times ?? 1) - 1;
    if (left <= 0) this.faults.splice(index, 1);
    else fault.times = left;
    return fault;
  }

  view(entry: ServerEntry): Record<string, unknown> {
    const project = this.projects.find((candidate) => candidate.id === entry.projectId);
    const task = project?.tasks.find((candidate) => candidate.id === entry.taskId);
    return {
      ...entry,
      memberName: this.member.name,
      projectName: project?.name ?? '',
      projectColor: project?.color ?? '',
      taskName: task?.name ?? null,
      segments: entry.segments.map((segment) => ({ ...segment })),
    };
  }

  session(): Record<string, unknown> {
    return { member: this.member, workspace: this.workspace, csrf: this.csrf, serverNow: this.now() };
  }

  /**
   * The member's other device (a phone) acting on the server's timer, as the
   * server's own timer routes do: it never goes through the desktop's
   * network, so neither faults nor the server being away touch it. A start
   * while a timer runs, or a stop with none, is refused (null).
   */
  phone(action: 'start' | 'stop', projectId = 'p-support'): ServerEntry | null {
    const now = this.now();
    const active = this.active();
    if (action === 'start') {
      if (active) return null;
      const entry: ServerEntry = {
        id: `phone-${(this.counter += 1)}`,
        memberId: this.member.id,
        projectId,
        taskId: null,
        kind: 'timer',
        state: 'running',
        description: 'sur le téléphone',
        workDate: null,
        seconds: 0,
        version: 1,
        createdAt: now,
        updatedAt: now,
        segments: [{ startedAt: now, endedAt: null }],
      };
      this.entries.unshift(entry);
      return entry;
    }
    if (!active) return null;
    const at = Math.max(now, active.updatedAt);
    const segments = active.segments.map((segment) =>
      segment.endedAt === null ? { ...segment, endedAt: Math.max(at, segment.startedAt) } : { ...segment },
    );
    const seconds = closedSeconds(segments);
    const stopped: ServerEntry = {
      ...active,
      segments,
      seconds,
      state: seconds > 0 ? 'finished' : 'deleted',
      version: active.version + 1,
      updatedAt: at,
    };
    this.entries[this.entries.indexOf(active)] = stopped;
    return stopped;
  }

  private active(): ServerEntry | undefined {
    return this.entries.find((entry) => entry.state === 'running' || entry.state === 'paused');
  }

  private handle(method: string, path: string, body: any): unknown {
    const url = new URL(path, 'http://server.invalid');
    const route = `${method} ${url.pathname}`;
    const now = this.now();
    switch (route) {
      case 'GET /me':
        return this.session();
      case 'GET /projects':
        return this.projects;
      case 'GET /timer': {
        const active = this.active();
        return { timer: active ? this.view(active) : null, serverNow: now };
      }
      case 'GET /time-entries': {
        const query = url.searchParams;
        const month = query.get('month');
        const matching = this.entries.filter(
          (entry) =>
            entry.state !== 'deleted' &&
            (month === null ||
              (entry.kind === 'duration'
                ? entry.workDate?.startsWith(month)
                : entry.segments.some((s) => dateInTimeZone(s.startedAt, this.workspace.timezone).startsWith(month)))),
        );
        const offset = Math.max(0, Number.parseInt(query.get('offset') ?? '0', 10) || 0);
        const limit = Math.min(200, Math.max(1, Number.parseInt(query.get('limit') ?? '50', 10) || 50));
        return {
          items: matching.slice(offset, offset + limit).map((entry) => this.view(entry)),
          total: matching.length,
          serverNow: now,
        };
      }
      case 'GET /notes':
      case 'GET /summaries':
        return [];
      case 'POST /sync/time-entry':
        return this.syncTimeEntry(body, now);
      case 'POST /sync/import':
        return this.syncImport(body, now);
      default:
        if (method === 'PATCH' && url.pathname.startsWith('/time-entries/')) {
          throw new HttpError(409, 'Ce temps a changé. Actualisez avant de le corriger.');
        }
        throw new HttpError(404, 'Route introuvable.');
    }
  }

  private project(projectId: string, allowArchivedId?: string) {
    const project = this.projects.find((candidate) => candidate.id === projectId);
    if (!project) throw new HttpError(404, 'Projet introuvable.');
    if (project.archived && project.id !== allowArchivedId) throw new HttpError(409, 'Ce projet est archivé.');
    return project;
  }

  private checkSegments(segments: ServerEntry['segments'], state: string, now: number): void {
    let last = -Infinity;
    segments.forEach((segment, index) => {
      const open = segment.endedAt === null;
      if (!Number.isInteger(segment.startedAt) || (!open && !Number.isInteger(segment.endedAt))) {
        throw new HttpError(400, 'Segments invalides.');
      }
      const end = segment.endedAt as number;
      if (segment.startedAt < last || (!open && end < segment.startedAt) || segment.startedAt < 0) {
        throw new HttpError(400, SERVER_MESSAGES.syncClock);
      }
      if (segment.startedAt > now + 120 || (!open && end > now + 120))
        throw new HttpError(400, SERVER_MESSAGES.syncClock);
      if (open && (index !== segments.length - 1 || state !== 'running'))
        throw new HttpError(400, 'Segments invalides.');
      last = open ? segment.startedAt : end;
    });
    if (state === 'running' && segments.at(-1)?.endedAt !== null) throw new HttpError(400, 'Segments invalides.');
  }

  private syncTimeEntry(body: any, now: number): unknown {
    const input = body?.entry;
    if (!input || typeof input.id !== 'string' || input.id === '') throw new HttpError(400, 'Temps invalide.');
    const baseVersion = body.baseVersion ?? null;
    const state = input.state;
    if (!['running', 'paused', 'finished', 'deleted'].includes(state)) throw new HttpError(400, 'État invalide.');
    const segments = (input.segments ?? []).map((s: any) => ({ startedAt: s?.startedAt, endedAt: s?.endedAt ?? null }));
    this.checkSegments(segments, state, now);
    const existing = this.entries.find((entry) => entry.id === input.id);
    if (existing && existing.kind !== 'timer') throw new HttpError(409, SERVER_MESSAGES.syncConflict);
    const description = text(input.description).slice(0, 2000);
    if (existing && baseVersion === null) {
      // A repeat of an upload whose answer was lost: the same content is answered as stored.
      const same =
        existing.projectId === input.projectId &&
        existing.state === state &&
        existing.description === description &&
        JSON.stringify(existing.segments) === JSON.stringify(segments);
      if (same) return { entry: this.view(existing), serverNow: now };
      if (existing.version !== 1) throw new HttpError(409, SERVER_MESSAGES.syncConflict);
    } else if (baseVersion !== null && (!existing || existing.version !== baseVersion)) {
      throw new HttpError(409, SERVER_MESSAGES.syncConflict);
    }
    const project = this.project(text(input.projectId), existing?.projectId);
    const task = project.tasks.find((candidate) => candidate.id === input.taskId) ?? null;
    if (state === 'running' || state === 'paused') {
      const other = this.active();
      if (other && other.id !== input.id) throw new HttpError(409, SERVER_MESSAGES.syncTimer);
    }
    const record: ServerEntry = {
      id: input.id,
      memberId: this.member.id,
      projectId: project.id,
      taskId: task?.id ?? null,
      kind: 'timer',
      state,
      description,
      workDate: null,
      seconds: closedSeconds(segments),
      version: existing ? existing.version + 1 : 1,
      createdAt: existing?.createdAt ?? segments[0]?.startedAt ?? now,
      updatedAt: now,
      segments,
    };
    if (existing) this.entries[this.entries.indexOf(existing)] = record;
    else this.entries.unshift(record);
    return { entry: this.view(record), serverNow: now };
  }

  private syncImport(body: any, now: number): unknown {
    const localId = text(body?.localId);
    const input = body?.input;
    if (localId === '' || !input || typeof input !== 'object') throw new HttpError(400, 'Temps invalide.');
    const known = this.entries.find((entry) => entry.id === this.imported.get(localId));
    if (known) return this.view(known);
    const project = this.project(text(input.projectId));
    const task = project.tasks.find((candidate) => candidate.id === text(input.taskId) && !candidate.archived) ?? null;
    const kind = input.kind;
    if (kind !== 'duration' && kind !== 'interval') throw new HttpError(400, 'Type de saisie invalide.');
    let seconds: number;
    let segments: ServerEntry['segments'] = [];
    let workDate: string | null = null;
    try {
      if (kind === 'duration') {
        workDate = text(input.workDate);
        if (!isValidDate(workDate) || workDate > dateInTimeZone(now, this.workspace.timezone)) {
          throw new HttpError(400, 'Date invalide.');
        }
        seconds = parseDuration(text(input.duration));
        if (seconds > 86_400) throw new HttpError(400, 'La durée est limitée à 24 h par saisie.');
      } else {
        const start = parseTimestamp(text(input.startedAt));
        const end = parseTimestamp(text(input.endedAt));
        if (!(end > start) || start < 0 || end > now || end - start > 604_800) {
          throw new HttpError(400, 'L’intervalle doit être positif et entièrement passé.');
        }
        const overlaps = this.entries.some(
          (entry) =>
            entry.state !== 'deleted' && entry.segments.some((s) => s.startedAt < end && (s.endedAt ?? now) > start),
        );
        if (input.allowOverlap !== true && overlaps) throw new HttpError(409, SERVER_MESSAGES.syncOverlap);
        seconds = end - start;
        segments = [{ startedAt: start, endedAt: end }];
      }
    } catch (error) {
      if (error instanceof HttpError) throw error;
      throw new HttpError(400, (error as Error).message);
    }
    const entry: ServerEntry = {
      id: `srv-${(this.counter += 1)}`,
      memberId: this.member.id,
      projectId: project.id,
      taskId: task?.id ?? null,
      kind,
      state: 'finished',
      description: text(input.description).slice(0, 2000),
      workDate,
      seconds,
      version: 1,
      createdAt: now,
      updatedAt: now,
      segments,
    };
    this.imported.set(localId, entry.id);
    this.entries.unshift(entry);
    return this.view(entry);
  }
}
