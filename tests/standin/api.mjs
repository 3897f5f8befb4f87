// In-memory records and the JSON routes of the stand-in server.
// Every route answers {status, body} (body: a JSON value, or a Buffer with
// headers for files) or throws an HttpError whose message is French.
import { createHash, randomBytes, randomUUID, scryptSync, timingSafeEqual } from 'node:crypto';
import {
  HttpError,
  buildCsv,
  buildPdf,
  buildZip,
  dateInTimeZone,
  isValidDate,
  isValidTimeZone,
  isoSeconds,
  monthBounds,
  parseDuration,
  parseTimestamp,
} from './formats.mjs';

export { HttpError };

export const MSG = {
  badCredentials: 'Adresse ou mot de passe incorrect.',
  tooMany: 'Trop de tentatives. Réessayez dans une minute.',
  disabled: 'Ce compte est désactivé.',
  noSession: 'Session manquante ou expirée.',
  forbidden: 'Vous n’avez pas les droits nécessaires.',
  notAssigned: 'Ce projet ne vous est pas affecté.',
  archived: 'Ce projet est archivé.',
  csrf: 'Jeton de sécurité invalide. Actualisez la page.',
  syncConflict: 'Ce temps a changé sur le serveur. Vos données locales sont conservées ; résolvez le conflit.',
  syncTimer: 'Un autre chronomètre est actif sur le serveur. Terminez-le avant de synchroniser.',
  syncOverlap: 'Ce temps chevauche un temps du serveur. Vos données locales sont conservées.',
  syncClock: 'L’horloge locale est incohérente. Corrigez les dates avant de synchroniser.',
  timerActive: 'Un chronomètre est déjà actif sur un de vos appareils.',
  timerChanged: 'Le chronomètre a changé sur un autre appareil. Actualisez.',
  timerState: 'Le chronomètre a déjà changé d’état.',
  entryChanged: 'Ce temps a changé. Actualisez avant de le corriger.',
  reason: 'Expliquez la correction (au moins 5 caractères).',
  overlap: 'Ce temps chevauche un autre intervalle. Confirmez le chevauchement.',
  password: 'Le mot de passe doit compter de 12 à 256 caractères.',
  badJson: 'Corps JSON invalide.',
  notFound: 'Route introuvable.',
  keyReused: 'Cette clé d’idempotence a déjà servi pour une autre requête.',
};

const forbidden = () => new HttpError(403, MSG.forbidden);
const bad = (m) => new HttpError(400, m);

// ---------------------------------------------------------------- store

export function hashToken(token) {
  return createHash('sha256').update(token).digest('hex');
}

function hashPassword(password) {
  const salt = randomBytes(16);
  // A low cost keeps the suite fast; the shape is that of a real server.
  const hash = scryptSync(password, salt, 32, { N: 1024 });
  return `${salt.toString('hex')}:${hash.toString('hex')}`;
}

function checkPassword(password, stored) {
  if (typeof password !== 'string' || !stored) return false;
  const [saltHex, hashHex] = stored.split(':');
  const hash = scryptSync(password, Buffer.from(saltHex, 'hex'), 32, { N: 1024 });
  return timingSafeEqual(hash, Buffer.from(hashHex, 'hex'));
}

export function createStore({ setupToken = 'standin-setup-token' } = {}) {
  return {
    setupToken,
    workspace: null,
    members: [],
    projects: [],
    entries: [], // newest first
    notes: [],
    summaries: [],
    audit: [], // newest first
    providers: [],
    mcpTokens: [],
    exportFiles: new Map(),
    sessions: new Map(), // sha-256 of the token -> session
    imported: new Map(), // member id + local id -> entry id
    idempotency: new Map(),
    loginFailures: new Map(),
  };
}

// Fixed ids make the fixture easy to name in tests.
export const FIXTURE = {
  password: 'correct horse battery',
  workspaceId: '0f5c2d3e-0000-4000-8000-000000000001',
  alice: {
    id: '0f5c2d3e-0000-4000-8000-0000000000a1',
    name: 'Alice Martin',
    email: 'alice@example.test',
    role: 'admin',
  },
  marc: {
    id: '0f5c2d3e-0000-4000-8000-0000000000a2',
    name: 'Marc Dubois',
    email: 'marc@example.test',
    role: 'manager',
  },
  camille: {
    id: '0f5c2d3e-0000-4000-8000-0000000000a3',
    name: 'Camille Petit',
    email: 'camille@example.test',
    role: 'contributor',
  },
  site: {
    id: '0f5c2d3e-0000-4000-8000-0000000000b1',
    name: 'Refonte du site',
    color: '#087f75',
    tasks: [
      { id: '0f5c2d3e-0000-4000-8000-0000000000c1', name: 'Maquettes' },
      { id: '0f5c2d3e-0000-4000-8000-0000000000c2', name: 'Intégration' },
    ],
  },
  support: {
    id: '0f5c2d3e-0000-4000-8000-0000000000b2',
    name: 'Support client',
    color: '#c2410c',
    tasks: [
      { id: '0f5c2d3e-0000-4000-8000-0000000000c3', name: 'Tickets' },
      { id: '0f5c2d3e-0000-4000-8000-0000000000c4', name: 'Ancienne file', archived: true },
    ],
  },
};

export function loadFixture(store, now) {
  const f = FIXTURE;
  store.workspace = { id: f.workspaceId, name: 'Atelier Nord', timezone: 'Europe/Paris' };
  seedRecords(store, now, {
    members: [f.alice, f.marc, f.camille].map((m) => ({ ...m, password: f.password })),
    projects: [
      { ...f.site, description: 'Le nouveau site de l’atelier.', memberIds: [f.alice.id, f.marc.id, f.camille.id] },
      { ...f.support, description: '', memberIds: [f.alice.id, f.marc.id] },
    ],
  });
}

// Adds records given in a loose form; missing fields get plausible values.
export function seedRecords(store, now, data = {}) {
  const added = {};
  if (data.workspace) {
    store.workspace = {
      id: randomUUID(),
      name: 'Atelier Nord',
      timezone: 'Europe/Paris',
      ...store.workspace,
      ...data.workspace,
    };
    added.workspace = store.workspace;
  }
  const memberRef = (ref) => {
    const m = store.members.find((x) => x.id === ref || x.email === ref);
    return m ? m.id : ref;
  };
  const projectRef = (ref) => {
    const p = store.projects.find((x) => x.id === ref || x.name === ref);
    return p ? p.id : ref;
  };
  added.members = (data.members ?? []).map((m) => {
    const record = {
      id: m.id ?? randomUUID(),
      name: m.name ?? 'Membre',
      email: String(m.email ?? `${randomUUID()}@example.test`).toLowerCase(),
      role: m.role ?? 'contributor',
      enabled: m.enabled ?? true,
      createdAt: m.createdAt ?? now,
      passwordHash: hashPassword(m.password ?? FIXTURE.password),
    };
    store.members.push(record);
    return publicMember(record);
  });
  added.projects = (data.projects ?? []).map((p) => {
    const id = p.id ?? randomUUID();
    const record = {
      id,
      name: p.name ?? 'Projet',
      description: p.description ?? '',
      color: p.color ?? '#087f75',
      archived: p.archived ?? false,
      version: p.version ?? 1,
      memberIds: (p.memberIds ?? p.memberEmails ?? []).map(memberRef),
      tasks: (p.tasks ?? []).map((t) => {
        const task = typeof t === 'string' ? { name: t } : t;
        return { id: task.id ?? randomUUID(), projectId: id, name: task.name, archived: task.archived ?? false };
      }),
    };
    store.projects.push(record);
    return record;
  });
  added.entries = (data.entries ?? []).map((e) => {
    const segments = e.segments ?? [];
    const closed = segments.reduce((s, g) => s + (g.endedAt == null ? 0 : g.endedAt - g.startedAt), 0);
    const projectId = projectRef(e.projectId ?? e.projectName ?? store.projects[0]?.id);
    const record = {
      id: e.id ?? randomUUID(),
      memberId: memberRef(e.memberId ?? e.memberEmail ?? store.members[0]?.id),
      projectId,
      taskId: e.taskId ?? null,
      kind: e.kind ?? (e.workDate ? 'duration' : 'interval'),
      state: e.state ?? 'finished',
      description: e.description ?? '',
      workDate: e.workDate ?? null,
      seconds: e.seconds ?? closed,
      version: e.version ?? 1,
      createdAt: e.createdAt ?? segments[0]?.startedAt ?? now,
      updatedAt: e.updatedAt ?? now,
      segments: segments.map((g) => ({ startedAt: g.startedAt, endedAt: g.endedAt ?? null })),
    };
    store.entries.unshift(record);
    return record;
  });
  added.notes = (data.notes ?? []).map((n) => {
    const record = {
      id: n.id ?? randomUUID(),
      memberId: memberRef(n.memberId ?? n.memberEmail ?? store.members[0]?.id),
      projectId: projectRef(n.projectId ?? n.projectName ?? store.projects[0]?.id),
      workDate: n.workDate,
      text: n.text ?? '',
      shared: n.shared ?? false,
      source: n.source ?? 'human',
      createdAt: n.createdAt ?? now,
      updatedAt: n.updatedAt ?? now,
    };
    store.notes.push(record);
    return record;
  });
  added.summaries = (data.summaries ?? []).map((s) => {
    const record = {
      id: s.id ?? randomUUID(),
      memberId: memberRef(s.memberId ?? s.memberEmail ?? store.members[0]?.id),
      month: s.month,
      text: s.text ?? '',
      status: s.status ?? 'draft',
      source: s.source ?? 'human',
      entryIds: s.entryIds ?? [],
      createdAt: s.createdAt ?? now,
      approvedAt: s.approvedAt ?? (s.status === 'approved' ? now : null),
    };
    store.summaries.push(record);
    return record;
  });
  added.providers = (data.providers ?? []).map((p) => {
    const record = {
      id: p.id ?? randomUUID(),
      name: p.name ?? 'Ollama',
      kind: p.kind ?? 'openai-compatible',
      baseUrl: p.baseUrl ?? 'http://127.0.0.1:11434/v1',
      model: p.model ?? 'llama3',
      enabled: p.enabled ?? true,
      secret: p.apiKey ?? null,
    };
    store.providers.push(record);
    return publicProvider(record);
  });
  return added;
}

// ---------------------------------------------------------------- views

function publicMember(m) {
  return { id: m.id, name: m.name, email: m.email, role: m.role, enabled: m.enabled, createdAt: m.createdAt };
}

function publicProvider(p) {
  return {
    id: p.id,
    name: p.name,
    kind: p.kind,
    baseUrl: p.baseUrl,
    model: p.model,
    enabled: p.enabled,
    hasSecret: typeof p.secret === 'string' && p.secret !== '',
  };
}

function publicProject(p) {
  return structuredClone(p);
}

function publicNote(store, n) {
  const project = store.projects.find((p) => p.id === n.projectId);
  return { ...n, projectName: project?.name ?? '' };
}

export function viewEntry(store, e) {
  const member = store.members.find((m) => m.id === e.memberId);
  const project = store.projects.find((p) => p.id === e.projectId);
  const task = project?.tasks.find((t) => t.id === e.taskId);
  return {
    id: e.id,
    memberId: e.memberId,
    memberName: member?.name ?? '',
    projectId: e.projectId,
    projectName: project?.name ?? '',
    projectColor: project?.color ?? '#087f75',
    taskId: e.taskId ?? null,
    taskName: task?.name ?? null,
    kind: e.kind,
    state: e.state,
    description: e.description,
    workDate: e.workDate ?? null,
    seconds: e.seconds,
    version: e.version,
    createdAt: e.createdAt,
    updatedAt: e.updatedAt,
    segments: e.segments.map((s) => ({ startedAt: s.startedAt, endedAt: s.endedAt })),
  };
}

export function sessionView(store, session, now) {
  const member = store.members.find((m) => m.id === session.memberId);
  return { member: publicMember(member), workspace: { ...store.workspace }, csrf: session.csrf, serverNow: now };
}

// ---------------------------------------------------------------- helpers

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

function requiredText(value, max, message) {
  const t = text(value).trim();
  if (t === '' || t.length > max) throw bad(message);
  return t;
}

function requirePassword(value) {
  if (typeof value !== 'string' || value.length < 12 || value.length > 256) throw bad(MSG.password);
  return value;
}

function requireEmail(value) {
  const email = text(value).trim().toLowerCase();
  if (email.length > 254 || !/^[^\s@]+@[^\s@]+$/u.test(email)) throw bad('Adresse e-mail invalide.');
  return email;
}

function requireReason(value) {
  const reason = text(value);
  if (reason.trim().length < 5) throw bad(MSG.reason);
  if (reason.length > 2000) throw bad('Le motif ne doit pas dépasser 2000 caractères.');
  return reason;
}

function requireRole(member, ...roles) {
  if (!roles.includes(member.role)) throw forbidden();
}

const manages = (member) => member.role === 'admin' || member.role === 'manager';

function addAudit(store, now, actor, action, detail = {}) {
  store.audit.unshift({
    id: randomUUID(),
    action,
    actorName: actor?.name ?? null,
    createdAt: now,
    detail: JSON.stringify(detail),
  });
  if (store.audit.length > 5000) store.audit.length = 5000;
}

function activeEntry(store, memberId) {
  return store.entries.find((e) => e.memberId === memberId && (e.state === 'running' || e.state === 'paused')) ?? null;
}

function closedSeconds(segments) {
  return segments.reduce((sum, s) => sum + (s.endedAt == null ? 0 : s.endedAt - s.startedAt), 0);
}

function findProjectFor(store, member, projectId, { allowArchivedId = null } = {}) {
  const project = store.projects.find((p) => p.id === projectId);
  if (!project) throw new HttpError(404, 'Projet introuvable.');
  if (project.archived && project.id !== allowArchivedId) throw new HttpError(409, MSG.archived);
  if (member.role === 'contributor' && !project.memberIds.includes(member.id)) {
    throw new HttpError(403, MSG.notAssigned);
  }
  return project;
}

function overlaps(store, memberId, start, end, exceptId, now) {
  return store.entries.some(
    (e) =>
      e.memberId === memberId &&
      e.id !== exceptId &&
      e.state !== 'deleted' &&
      e.segments.some((s) => s.startedAt < end && (s.endedAt ?? now) > start),
  );
}

function visibleEntry(store, member, id) {
  const entry = store.entries.find((e) => e.id === id && e.state !== 'deleted');
  if (!entry || (entry.memberId !== member.id && !manages(member))) {
    throw new HttpError(404, 'Temps introuvable.');
  }
  return entry;
}

// The shared rules of a manual entry (new, corrected or imported).
function buildManual(store, ctx, owner, body, existing, overlapMessage) {
  const { now, member } = ctx;
  // A manager correcting someone else's time is not bound by that member's assignments.
  const checker = member.id === owner.id ? member : { ...owner, role: 'admin' };
  const project = findProjectFor(store, checker, text(body.projectId), { allowArchivedId: existing?.projectId });
  const taskId = text(body.taskId);
  const task = project.tasks.find((t) => t.id === taskId && (!t.archived || t.id === existing?.taskId)) ?? null;
  const kind = body.kind;
  if (kind !== 'duration' && kind !== 'interval') throw bad('Type de saisie invalide.');
  let seconds;
  let segments = [];
  let workDate = null;
  if (kind === 'duration') {
    workDate = text(body.workDate);
    if (!isValidDate(workDate) || workDate > dateInTimeZone(now, store.workspace.timezone)) {
      throw bad('Date invalide.');
    }
    seconds = parseDuration(body.duration);
    if (seconds > 86400) throw bad('La durée est limitée à 24 h par saisie.');
  } else {
    const start = parseTimestamp(body.startedAt);
    const end = parseTimestamp(body.endedAt);
    if (!(end > start) || start < 0 || end > now || end - start > 604800) {
      throw bad('L’intervalle doit être positif et entièrement passé.');
    }
    if (body.allowOverlap !== true && overlaps(store, owner.id, start, end, existing?.id, now)) {
      throw new HttpError(409, overlapMessage);
    }
    seconds = end - start;
    segments = [{ startedAt: start, endedAt: end }];
  }
  return {
    id: existing?.id ?? randomUUID(),
    memberId: owner.id,
    projectId: project.id,
    taskId: task?.id ?? null,
    kind,
    state: 'finished',
    description: text(body.description).slice(0, 2000),
    workDate,
    seconds,
    version: existing ? existing.version + 1 : 1,
    createdAt: existing?.createdAt ?? now,
    updatedAt: now,
    segments,
  };
}

// Applies pause, resume or stop to an active entry.
function timerStep(entry, action, body, now) {
  if (!entry || typeof body.version !== 'number' || entry.version !== body.version) {
    throw new HttpError(409, MSG.timerChanged);
  }
  if ((action === 'pause' && entry.state !== 'running') || (action === 'resume' && entry.state !== 'paused')) {
    throw new HttpError(409, MSG.timerState);
  }
  const at = Math.max(now, entry.updatedAt);
  const open = entry.segments.find((s) => s.endedAt === null);
  if (open) {
    open.endedAt = Math.max(at, open.startedAt);
    entry.seconds += open.endedAt - open.startedAt;
  }
  if (action === 'resume') entry.segments.push({ startedAt: at, endedAt: null });
  entry.state =
    action === 'pause' ? 'paused' : action === 'resume' ? 'running' : entry.seconds > 0 ? 'finished' : 'deleted';
  entry.updatedAt = at;
  entry.version += 1;
}

function timerAnswer(store, entry, now) {
  const view = entry ? viewEntry(store, entry) : null;
  const active = entry && (entry.state === 'running' || entry.state === 'paused');
  return { timer: active ? view : null, entry: view, serverNow: now };
}

function reportFor(store, month, memberIds, now) {
  const tz = store.workspace.timezone;
  const { from, to } = monthBounds(month, tz);
  const inScope = (id) => memberIds.includes(id);
  const entries = [];
  for (const e of store.entries) {
    if (e.state !== 'finished' || !inScope(e.memberId)) continue;
    let reportSeconds = 0;
    if (e.kind === 'duration') {
      reportSeconds = e.workDate?.startsWith(`${month}-`) ? e.seconds : 0;
    } else {
      for (const s of e.segments) {
        if (s.endedAt != null) reportSeconds += Math.max(0, Math.min(s.endedAt, to) - Math.max(s.startedAt, from));
      }
    }
    if (reportSeconds > 0) entries.push({ ...viewEntry(store, e), reportSeconds });
  }
  const totalSeconds = entries.reduce((s, e) => s + e.reportSeconds, 0);
  const sumBy = (key, id) => entries.filter((e) => e[key] === id).reduce((s, e) => s + e.reportSeconds, 0);
  return {
    month,
    timezone: tz,
    workspaceName: store.workspace.name,
    generatedAt: now,
    totalSeconds,
    entryCount: entries.length,
    activeTimers: store.entries.filter((e) => inScope(e.memberId) && (e.state === 'running' || e.state === 'paused'))
      .length,
    members: store.members
      .filter((m) => inScope(m.id))
      .map((m) => ({ ...publicMember(m), seconds: sumBy('memberId', m.id) })),
    projects: store.projects
      .map((p) => ({ ...publicProject(p), seconds: sumBy('projectId', p.id) }))
      .filter((p) => p.seconds > 0),
    entries,
    notes: store.notes
      .filter((n) => n.shared && inScope(n.memberId) && n.workDate?.startsWith(`${month}-`))
      .map((n) => publicNote(store, n)),
    summaries: store.summaries.filter((s) => s.status === 'approved' && inScope(s.memberId) && s.month === month),
  };
}

function reportMembers(store, member, query) {
  const asked = (query.get('memberIds') ?? '').split(',').filter(Boolean);
  if (member.role !== 'admin') {
    if (asked.some((id) => id !== member.id && id !== 'me')) throw forbidden();
    return [member.id];
  }
  if (asked.length === 0) return store.members.map((m) => m.id);
  return asked.map((id) => (id === 'me' ? member.id : id));
}

// ---------------------------------------------------------------- routes

// [method, pattern, handler, {public}] ; a handler gets ctx:
// {store, now, member, session, body, query, params, native, newSession(memberId, native)}
const routes = [];
const route = (method, pattern, handler, options = {}) => {
  const keys = [];
  const re = new RegExp(
    `^${pattern.replace(/\{(\w+)\}/gu, (_, k) => {
      keys.push(k);
      return '([^/]+)';
    })}$`,
    'u',
  );
  routes.push({ method, re, keys, handler, ...options });
};

export function findRoute(method, pathname) {
  let pathMatched = false;
  for (const r of routes) {
    const m = r.re.exec(pathname);
    if (!m) continue;
    pathMatched = true;
    if (r.method !== method) continue;
    const params = {};
    r.keys.forEach((k, i) => {
      params[k] = decodeURIComponent(m[i + 1]);
    });
    return { route: r, params };
  }
  return { route: null, pathMatched };
}

// --- setup, sign-in, me

route('GET', '/api/v1/setup', ({ store }) => ({ status: 200, body: { required: store.workspace === null } }), {
  public: true,
});

route(
  'POST',
  '/api/v1/setup',
  (ctx) => {
    const { store, body, now } = ctx;
    if (store.workspace) throw new HttpError(409, 'L’espace est déjà configuré.');
    if (typeof body.setupToken !== 'string' || body.setupToken !== store.setupToken) {
      throw new HttpError(403, 'Secret d’installation incorrect.');
    }
    const name = requiredText(body.name, 200, 'Précisez votre nom.');
    const workspaceName = requiredText(body.workspaceName, 200, 'Précisez le nom de l’espace.');
    const email = requireEmail(body.email);
    const password = requirePassword(body.password);
    const timezone = text(body.timezone);
    if (!isValidTimeZone(timezone)) throw bad('Fuseau horaire invalide.');
    store.workspace = { id: randomUUID(), name: workspaceName, timezone };
    const member = {
      id: randomUUID(),
      name,
      email,
      role: 'admin',
      enabled: true,
      createdAt: now,
      passwordHash: hashPassword(password),
    };
    store.members.push(member);
    addAudit(store, now, member, 'workspace.setup', { workspaceName, timezone });
    return ctx.newSession(member, body.native === true);
  },
  { public: true },
);

route(
  'POST',
  '/api/v1/auth/login',
  (ctx) => {
    const { store, body } = ctx;
    const email = text(body.email).trim().toLowerCase();
    const realNow = Date.now();
    const failures = (store.loginFailures.get(email) ?? []).filter((t) => realNow - t < 60000);
    if (failures.length >= 10) throw new HttpError(429, MSG.tooMany);
    const member = store.members.find((m) => m.email === email);
    if (!member || !checkPassword(body.password, member.passwordHash)) {
      failures.push(realNow);
      store.loginFailures.set(email, failures);
      throw new HttpError(401, MSG.badCredentials);
    }
    store.loginFailures.delete(email);
    if (!member.enabled) throw new HttpError(403, MSG.disabled);
    return ctx.newSession(member, body.native === true);
  },
  { public: true },
);

route('POST', '/api/v1/auth/logout', (ctx) => {
  ctx.endSession(ctx.session);
  return { status: 200, body: { ok: true }, headers: ctx.session.native ? {} : { 'set-cookie': ctx.clearCookie } };
});

route('GET', '/api/v1/me', ({ store, session, now }) => ({ status: 200, body: sessionView(store, session, now) }));

route('POST', '/api/v1/me/password', (ctx) => {
  const { store, member, body, now } = ctx;
  if (!checkPassword(body.currentPassword, member.passwordHash)) {
    throw new HttpError(403, 'Le mot de passe actuel est incorrect.');
  }
  member.passwordHash = hashPassword(requirePassword(body.password));
  addAudit(store, now, member, 'member.password', { memberId: member.id });
  ctx.revokeMember(member.id);
  return { status: 200, body: { ok: true } };
});

// --- workspace and audit

route('PATCH', '/api/v1/workspace', ({ store, member, body, now }) => {
  requireRole(member, 'admin');
  const name = requiredText(body.name ?? store.workspace.name, 200, 'Précisez le nom de l’espace.');
  const timezone = body.timezone === undefined ? store.workspace.timezone : text(body.timezone);
  if (!isValidTimeZone(timezone)) throw bad('Fuseau horaire invalide.');
  if (timezone !== store.workspace.timezone && store.entries.length > 0) {
    throw new HttpError(409, 'Le fuseau reste fixe après la première saisie.');
  }
  store.workspace = { ...store.workspace, name, timezone };
  addAudit(store, now, member, 'workspace.update', { name, timezone });
  return { status: 200, body: { ...store.workspace } };
});

route('GET', '/api/v1/workspace/export', ({ store, member, now }) => {
  requireRole(member, 'admin');
  if (store.entries.some((e) => e.state === 'running' || e.state === 'paused')) {
    throw new HttpError(409, 'Terminez les chronomètres actifs avant l’export.');
  }
  const data = {
    format: 'corvalen-workspace',
    exportedAt: now,
    workspace: store.workspace,
    members: store.members.map(publicMember),
    projects: store.projects.map(publicProject),
    entries: store.entries.filter((e) => e.state === 'finished').map((e) => viewEntry(store, e)),
    notes: store.notes.filter((n) => n.shared).map((n) => publicNote(store, n)),
    summaries: store.summaries.filter((s) => s.status === 'approved'),
  };
  return {
    status: 200,
    body: Buffer.from(JSON.stringify(data, null, 2)),
    headers: {
      'content-type': 'application/json; charset=utf-8',
      'content-disposition': 'attachment; filename="corvalen-espace.json"',
    },
  };
});

route('GET', '/api/v1/audit', ({ store, member }) => {
  requireRole(member, 'admin');
  return { status: 200, body: store.audit.slice(0, 200) };
});

// --- projects and tasks

route('GET', '/api/v1/projects', ({ store, member }) => ({
  status: 200,
  body: store.projects.filter((p) => manages(member) || p.memberIds.includes(member.id)).map(publicProject),
}));

function projectFields(store, body, existing) {
  const name = requiredText(body.name ?? existing?.name, 200, 'Précisez le nom du projet.');
  const description = text(body.description ?? existing?.description);
  if (description.length > 2000) throw bad('La description ne doit pas dépasser 2000 caractères.');
  const color = text(body.color ?? existing?.color ?? '#087f75');
  if (!/^#[0-9a-fA-F]{6}$/u.test(color)) throw bad('Couleur invalide.');
  const memberIds = body.memberIds ?? existing?.memberIds ?? [];
  if (!Array.isArray(memberIds) || memberIds.some((id) => !store.members.some((m) => m.id === id))) {
    throw bad('Membre introuvable.');
  }
  return { name, description, color: color.toLowerCase(), memberIds: [...new Set(memberIds)] };
}

route('POST', '/api/v1/projects', ({ store, member, body, now }) => {
  if (!manages(member)) throw forbidden();
  const project = { id: randomUUID(), ...projectFields(store, body), archived: false, version: 1, tasks: [] };
  store.projects.push(project);
  addAudit(store, now, member, 'project.create', { projectId: project.id, name: project.name });
  return { status: 201, body: publicProject(project) };
});

route('PATCH', '/api/v1/projects/{id}', ({ store, member, body, params, now }) => {
  if (!manages(member)) throw forbidden();
  const project = store.projects.find((p) => p.id === params.id);
  if (!project) throw new HttpError(404, 'Projet introuvable.');
  if (typeof body.version !== 'number' || body.version !== project.version) {
    throw new HttpError(409, 'Ce projet a changé. Actualisez.');
  }
  const fields = projectFields(store, body, project);
  const archived = body.archived === undefined ? project.archived : body.archived === true;
  if (
    archived &&
    !project.archived &&
    store.entries.some((e) => e.projectId === project.id && (e.state === 'running' || e.state === 'paused'))
  ) {
    throw new HttpError(409, 'Terminez le chronomètre avant d’archiver ce projet.');
  }
  Object.assign(project, fields, { archived, version: project.version + 1 });
  addAudit(store, now, member, 'project.update', { projectId: project.id });
  return { status: 200, body: publicProject(project) };
});

route('POST', '/api/v1/projects/{id}/tasks', ({ store, member, body, params, now }) => {
  if (!manages(member)) throw forbidden();
  const project = store.projects.find((p) => p.id === params.id);
  if (!project) throw new HttpError(404, 'Projet introuvable.');
  if (project.archived) throw new HttpError(409, MSG.archived);
  const task = {
    id: randomUUID(),
    projectId: project.id,
    name: requiredText(body.name, 200, 'Précisez le nom de la tâche.'),
    archived: false,
  };
  project.tasks.push(task);
  project.version += 1;
  addAudit(store, now, member, 'task.create', { projectId: project.id, taskId: task.id });
  return { status: 201, body: task };
});

route('PATCH', '/api/v1/tasks/{id}', ({ store, member, body, params, now }) => {
  if (!manages(member)) throw forbidden();
  const project = store.projects.find((p) => p.tasks.some((t) => t.id === params.id));
  if (!project) throw new HttpError(404, 'Tâche introuvable.');
  const task = project.tasks.find((t) => t.id === params.id);
  if (body.name !== undefined) task.name = requiredText(body.name, 200, 'Précisez le nom de la tâche.');
  if (body.archived !== undefined) task.archived = body.archived === true;
  project.version += 1;
  addAudit(store, now, member, 'task.update', { projectId: project.id, taskId: task.id });
  return { status: 200, body: { ...task } };
});

// --- timer

route('GET', '/api/v1/timer', ({ store, member, now }) => {
  const entry = activeEntry(store, member.id);
  return { status: 200, body: { timer: entry ? viewEntry(store, entry) : null, serverNow: now } };
});

route('POST', '/api/v1/timer/start', ({ store, member, body, now }) => {
  if (activeEntry(store, member.id)) throw new HttpError(409, MSG.timerActive);
  const project = findProjectFor(store, member, text(body.projectId));
  const taskId = text(body.taskId);
  let task = null;
  if (taskId !== '') {
    task = project.tasks.find((t) => t.id === taskId && !t.archived);
    if (!task) throw bad('Tâche introuvable ou archivée.');
  }
  const entry = {
    id: randomUUID(),
    memberId: member.id,
    projectId: project.id,
    taskId: task?.id ?? null,
    kind: 'timer',
    state: 'running',
    description: text(body.description).slice(0, 2000),
    workDate: null,
    seconds: 0,
    version: 1,
    createdAt: now,
    updatedAt: now,
    segments: [{ startedAt: now, endedAt: null }],
  };
  store.entries.unshift(entry);
  return { status: 200, body: timerAnswer(store, entry, now) };
});

for (const action of ['pause', 'resume', 'stop']) {
  route('POST', `/api/v1/timer/${action}`, ({ store, member, body, now }) => {
    const entry = activeEntry(store, member.id);
    timerStep(entry, action, body, now);
    return { status: 200, body: timerAnswer(store, entry, now) };
  });
}

// --- time entries

route('GET', '/api/v1/time-entries', ({ store, member, query, now }) => {
  const asked = query.get('memberId') ?? 'me';
  const memberId = asked === 'me' || asked === '' ? member.id : asked;
  if (memberId !== member.id && !manages(member)) throw forbidden();
  const month = query.get('month');
  if (month !== null) monthBounds(month, store.workspace.timezone); // refuses a malformed month
  const tz = store.workspace.timezone;
  const matching = store.entries.filter(
    (e) =>
      e.memberId === memberId &&
      e.state !== 'deleted' &&
      (month === null ||
        (e.kind === 'duration'
          ? e.workDate?.startsWith(month)
          : e.segments.some((s) => dateInTimeZone(s.startedAt, tz).startsWith(month)))),
  );
  const offset = Math.max(0, Number.parseInt(query.get('offset') ?? '0', 10) || 0);
  const limit = Math.min(200, Math.max(1, Number.parseInt(query.get('limit') ?? '50', 10) || 50));
  return {
    status: 200,
    body: {
      items: matching.slice(offset, offset + limit).map((e) => viewEntry(store, e)),
      total: matching.length,
      serverNow: now,
    },
  };
});

route('POST', '/api/v1/time-entries', (ctx) => {
  const { store, member, body, now } = ctx;
  const entry = buildManual(store, ctx, member, body, null, MSG.overlap);
  store.entries.unshift(entry);
  addAudit(store, now, member, 'time.create', { entryId: entry.id });
  return { status: 201, body: viewEntry(store, entry) };
});

function correctable(store, member, id, body) {
  const entry = visibleEntry(store, member, id);
  if (entry.state !== 'finished' || typeof body.version !== 'number' || body.version !== entry.version) {
    throw new HttpError(409, MSG.entryChanged);
  }
  return entry;
}

route('PATCH', '/api/v1/time-entries/{id}', (ctx) => {
  const { store, member, body, params, now } = ctx;
  const entry = correctable(store, member, params.id, body);
  const reason = requireReason(body.reason);
  const owner = store.members.find((m) => m.id === entry.memberId);
  const corrected = buildManual(store, ctx, owner, body, entry, MSG.overlap);
  const before = viewEntry(store, entry);
  store.entries[store.entries.indexOf(entry)] = corrected;
  addAudit(store, now, member, 'time.correct', { reason, before });
  return { status: 200, body: viewEntry(store, corrected) };
});

route('PATCH', '/api/v1/time-entries/{id}/description', ({ store, member, body, params, now }) => {
  const entry = correctable(store, member, params.id, body);
  const reason = requireReason(body.reason);
  const before = viewEntry(store, entry);
  entry.description = text(body.description).slice(0, 2000);
  entry.version += 1;
  entry.updatedAt = now;
  addAudit(store, now, member, 'time.description', { reason, before });
  return { status: 200, body: viewEntry(store, entry) };
});

route('DELETE', '/api/v1/time-entries/{id}', ({ store, member, body, params, now }) => {
  const entry = correctable(store, member, params.id, body);
  const reason = requireReason(body.reason);
  const before = viewEntry(store, entry);
  entry.state = 'deleted';
  entry.version += 1;
  entry.updatedAt = now;
  addAudit(store, now, member, 'time.delete', { reason, before });
  return { status: 200, body: viewEntry(store, entry) };
});

// --- synchronisation of the desktop's queued changes

function checkSegments(segments, state, now) {
  if (!Array.isArray(segments)) throw bad('Segments invalides.');
  let last = -Infinity;
  segments.forEach((s, i) => {
    const open = s?.endedAt === null;
    if (!isObject(s) || !Number.isInteger(s.startedAt) || (!open && !Number.isInteger(s.endedAt))) {
      throw bad('Segments invalides.');
    }
    if (s.startedAt < last || (!open && s.endedAt < s.startedAt) || s.startedAt < 0) throw bad(MSG.syncClock);
    if (s.startedAt > now + 120 || (!open && s.endedAt > now + 120)) throw bad(MSG.syncClock);
    if (open && (i !== segments.length - 1 || state !== 'running')) throw bad('Segments invalides.');
    last = open ? s.startedAt : s.endedAt;
  });
  if (state === 'running' && segments.at(-1)?.endedAt !== null) throw bad('Segments invalides.');
}

route('POST', '/api/v1/sync/time-entry', ({ store, member, body, now }) => {
  const input = body.entry;
  if (!isObject(input) || typeof input.id !== 'string' || input.id === '' || input.id.length > 64) {
    throw bad('Temps invalide.');
  }
  const baseVersion = body.baseVersion ?? null;
  if (baseVersion !== null && !Number.isInteger(baseVersion)) throw bad('Version invalide.');
  const state = input.state;
  if (!['running', 'paused', 'finished', 'deleted'].includes(state)) throw bad('État invalide.');
  const segments = (input.segments ?? []).map((s) => ({ startedAt: s?.startedAt, endedAt: s?.endedAt ?? null }));
  checkSegments(segments, state, now);
  const existing = store.entries.find((e) => e.id === input.id);
  if (existing && (existing.memberId !== member.id || existing.kind !== 'timer'))
    throw new HttpError(409, MSG.syncConflict);
  const description = text(input.description).slice(0, 2000);
  if (existing && baseVersion === null) {
    // A repeat of an upload whose answer was lost: the same content is answered as stored.
    const same =
      existing.projectId === input.projectId &&
      existing.state === state &&
      existing.description === description &&
      JSON.stringify(existing.segments) === JSON.stringify(segments);
    if (same) return { status: 200, body: { entry: viewEntry(store, existing), serverNow: now } };
    if (existing.version !== 1) throw new HttpError(409, MSG.syncConflict);
  } else if (baseVersion !== null && (!existing || existing.version !== baseVersion)) {
    throw new HttpError(409, MSG.syncConflict);
  }
  const project = findProjectFor(store, member, text(input.projectId), { allowArchivedId: existing?.projectId });
  const task = project.tasks.find((t) => t.id === input.taskId) ?? null;
  if (state === 'running' || state === 'paused') {
    const other = activeEntry(store, member.id);
    if (other && other.id !== input.id) throw new HttpError(409, MSG.syncTimer);
  }
  const record = {
    id: input.id,
    memberId: member.id,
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
  if (existing) store.entries[store.entries.indexOf(existing)] = record;
  else store.entries.unshift(record);
  return { status: 200, body: { entry: viewEntry(store, record), serverNow: now } };
});

route('POST', '/api/v1/sync/import', (ctx) => {
  const { store, member, body, now } = ctx;
  const localId = text(body.localId);
  if (localId === '' || localId.length > 64 || !isObject(body.input)) throw bad('Temps invalide.');
  const key = `${member.id}\n${localId}`;
  const known = store.entries.find((e) => e.id === store.imported.get(key));
  if (known) return { status: 200, body: viewEntry(store, known) };
  const entry = buildManual(store, ctx, member, body.input, null, MSG.syncOverlap);
  store.imported.set(key, entry.id);
  store.entries.unshift(entry);
  return { status: 200, body: viewEntry(store, entry) };
});

// --- reports and exports

route('GET', '/api/v1/reports/monthly', ({ store, member, query, now }) => {
  const month = query.get('month') ?? dateInTimeZone(now, store.workspace.timezone).slice(0, 7);
  return { status: 200, body: reportFor(store, month, reportMembers(store, member, query), now) };
});

const EXPORT_TYPES = {
  csv: 'text/csv; charset=utf-8',
  pdf: 'application/pdf',
  zip: 'application/zip',
};

route('POST', '/api/v1/exports', ({ store, member, body, now }) => {
  requireRole(member, 'admin');
  const format = text(body.format);
  if (!EXPORT_TYPES[format]) throw bad('Format d’export invalide.');
  const month = text(body.month);
  const memberIds =
    Array.isArray(body.memberIds) && body.memberIds.length > 0
      ? body.memberIds.map(String)
      : store.members.map((m) => m.id);
  const report = reportFor(store, month, memberIds, now);
  const csv = Buffer.from(buildCsv(report), 'utf8');
  const bytes =
    format === 'csv'
      ? csv
      : format === 'pdf'
        ? buildPdf(report)
        : buildZip([
            { name: `corvalen-${month}.csv`, data: csv },
            { name: `corvalen-${month}.pdf`, data: buildPdf(report) },
            { name: `corvalen-${month}.json`, data: Buffer.from(JSON.stringify(report, null, 2)) },
          ]);
  const id = randomUUID();
  const filename = `corvalen-${month}.${format}`;
  store.exportFiles.set(id, { memberId: member.id, filename, contentType: EXPORT_TYPES[format], bytes });
  addAudit(store, now, member, 'report.export_create', { month, format });
  return { status: 200, body: { url: `/api/v1/exports/${id}/file`, filename } };
});

route('GET', '/api/v1/exports/{id}/file', ({ store, member, params, now }) => {
  const file = store.exportFiles.get(params.id);
  if (!file || file.memberId !== member.id) throw new HttpError(404, 'Export introuvable ou expiré.');
  addAudit(store, now, member, 'report.download', { filename: file.filename });
  return {
    status: 200,
    body: file.bytes,
    headers: { 'content-type': file.contentType, 'content-disposition': `attachment; filename="${file.filename}"` },
  };
});

// --- members

route('GET', '/api/v1/members', ({ store, member }) => {
  if (!manages(member)) throw forbidden();
  return { status: 200, body: store.members.map(publicMember) };
});

const ROLES = ['admin', 'manager', 'contributor'];

route('POST', '/api/v1/members', ({ store, member, body, now }) => {
  requireRole(member, 'admin');
  const email = requireEmail(body.email);
  if (store.members.some((m) => m.email === email)) throw new HttpError(409, 'Cette adresse est déjà utilisée.');
  if (!ROLES.includes(body.role)) throw bad('Rôle invalide.');
  const record = {
    id: randomUUID(),
    name: requiredText(body.name, 200, 'Précisez le nom.'),
    email,
    role: body.role,
    enabled: true,
    createdAt: now,
    passwordHash: hashPassword(requirePassword(body.password)),
  };
  store.members.push(record);
  addAudit(store, now, member, 'member.create', { memberId: record.id, role: record.role });
  return { status: 201, body: publicMember(record) };
});

route('PATCH', '/api/v1/members/{id}', (ctx) => {
  const { store, member, body, params, now } = ctx;
  requireRole(member, 'admin');
  const target = store.members.find((m) => m.id === params.id);
  if (!target) throw new HttpError(404, 'Membre introuvable.');
  const email = body.email === undefined ? target.email : requireEmail(body.email);
  if (store.members.some((m) => m.email === email && m.id !== target.id)) {
    throw new HttpError(409, 'Cette adresse est déjà utilisée.');
  }
  const role = body.role ?? target.role;
  if (!ROLES.includes(role)) throw bad('Rôle invalide.');
  const enabled = body.enabled === undefined ? target.enabled : body.enabled === true;
  const adminsLeft = store.members.filter(
    (m) => m.enabled && m.role === 'admin' && (m.id !== target.id || (role === 'admin' && enabled)),
  ).length;
  if (adminsLeft === 0) throw new HttpError(409, 'L’espace doit garder un administrateur actif.');
  Object.assign(target, {
    name: requiredText(body.name ?? target.name, 200, 'Précisez le nom.'),
    email,
    role,
    enabled,
  });
  if (!enabled) ctx.revokeMember(target.id);
  addAudit(store, now, member, 'member.update', { memberId: target.id, role, enabled });
  return { status: 200, body: publicMember(target) };
});

route('POST', '/api/v1/members/{id}/password', (ctx) => {
  const { store, member, body, params, now } = ctx;
  requireRole(member, 'admin');
  const target = store.members.find((m) => m.id === params.id);
  if (!target) throw new HttpError(404, 'Membre introuvable.');
  target.passwordHash = hashPassword(requirePassword(body.password));
  ctx.revokeMember(target.id);
  addAudit(store, now, member, 'member.password_reset', { memberId: target.id });
  return { status: 200, body: { ok: true } };
});

route('GET', '/api/v1/members/{id}/timer', ({ store, member, params, now }) => {
  requireRole(member, 'admin');
  if (!store.members.some((m) => m.id === params.id)) throw new HttpError(404, 'Membre introuvable.');
  const entry = activeEntry(store, params.id);
  return { status: 200, body: { timer: entry ? viewEntry(store, entry) : null, serverNow: now } };
});

route('POST', '/api/v1/members/{id}/timer/stop', ({ store, member, body, params, now }) => {
  requireRole(member, 'admin');
  if (!store.members.some((m) => m.id === params.id)) throw new HttpError(404, 'Membre introuvable.');
  const entry = activeEntry(store, params.id);
  if (!entry || typeof body.version !== 'number' || entry.version !== body.version) {
    throw new HttpError(409, MSG.timerChanged);
  }
  const reason = requireReason(body.reason);
  const before = viewEntry(store, entry);
  timerStep(entry, 'stop', body, now);
  addAudit(store, now, member, 'timer.admin_resolve', { reason, before });
  return { status: 200, body: timerAnswer(store, entry, now) };
});

// --- notes and summaries

route('GET', '/api/v1/notes', ({ store, member }) => ({
  status: 200,
  body: store.notes.filter((n) => n.memberId === member.id).map((n) => publicNote(store, n)),
}));

route('POST', '/api/v1/notes', ({ store, member, body, now }) => {
  const workDate = text(body.workDate);
  if (!isValidDate(workDate)) throw bad('Date invalide.');
  const project = store.projects.find((p) => p.id === body.projectId);
  if (!project) throw new HttpError(404, 'Projet introuvable.');
  const note = {
    id: randomUUID(),
    memberId: member.id,
    projectId: project.id,
    workDate,
    text: requiredText(body.text, 8000, 'Précisez le texte (8000 caractères au plus).'),
    shared: body.shared === true,
    source: 'human',
    createdAt: now,
    updatedAt: now,
  };
  store.notes.push(note);
  return { status: 201, body: publicNote(store, note) };
});

function ownNote(store, member, id) {
  const note = store.notes.find((n) => n.id === id && n.memberId === member.id);
  if (!note) throw new HttpError(404, 'Note introuvable.');
  return note;
}

route('PATCH', '/api/v1/notes/{id}', ({ store, member, body, params, now }) => {
  const note = ownNote(store, member, params.id);
  if (body.text !== undefined)
    note.text = requiredText(body.text, 8000, 'Précisez le texte (8000 caractères au plus).');
  if (body.shared !== undefined) note.shared = body.shared === true;
  if (body.shared === true && note.source === 'assistant') note.source = 'human';
  note.updatedAt = now;
  return { status: 200, body: publicNote(store, note) };
});

route('DELETE', '/api/v1/notes/{id}', ({ store, member, params }) => {
  const note = ownNote(store, member, params.id);
  store.notes.splice(store.notes.indexOf(note), 1);
  return { status: 200, body: { ok: true } };
});

route('GET', '/api/v1/summaries', ({ store, member }) => ({
  status: 200,
  body: store.summaries.filter((s) => s.memberId === member.id),
}));

function requireMonth(value) {
  const month = text(value);
  if (!/^\d{4}-(0[1-9]|1[0-2])$/u.test(month)) throw bad('Le mois doit être au format AAAA-MM.');
  return month;
}

route('POST', '/api/v1/summaries', ({ store, member, body, now }) => {
  const summary = {
    id: randomUUID(),
    memberId: member.id,
    month: requireMonth(body.month),
    text: requiredText(body.text, 8000, 'Précisez le texte (8000 caractères au plus).'),
    status: 'draft',
    source: 'human',
    entryIds: [],
    createdAt: now,
    approvedAt: null,
  };
  store.summaries.push(summary);
  return { status: 201, body: summary };
});

route('PATCH', '/api/v1/summaries/{id}', ({ store, member, body, params, now }) => {
  const summary = store.summaries.find((s) => s.id === params.id && s.memberId === member.id);
  if (!summary) throw new HttpError(404, 'Compte rendu introuvable.');
  if (body.text !== undefined)
    summary.text = requiredText(body.text, 8000, 'Précisez le texte (8000 caractères au plus).');
  if (body.status !== undefined && body.status !== 'approved' && body.status !== 'draft') throw bad('Statut invalide.');
  const status = body.status ?? summary.status;
  summary.approvedAt = status === 'approved' ? now : null;
  summary.status = status;
  addAudit(store, now, member, 'summary.review', { summaryId: summary.id, status });
  return { status: 200, body: summary };
});

route('POST', '/api/v1/summaries/generate', ({ store, member, body, now }) => {
  const month = requireMonth(body.month);
  if (body.consent !== true) throw bad('Votre accord est nécessaire pour envoyer ces données.');
  const provider = store.providers.find((p) => p.id === body.providerId && p.enabled);
  if (!provider) throw new HttpError(404, 'Fournisseur introuvable ou désactivé.');
  const entries = store.entries.filter(
    (e) =>
      e.memberId === member.id &&
      e.state === 'finished' &&
      (e.workDate ?? dateInTimeZone(e.segments[0]?.startedAt ?? e.createdAt, store.workspace.timezone)).startsWith(
        month,
      ),
  );
  const lines = entries.map((e) => e.description).filter(Boolean);
  const summary = {
    id: randomUUID(),
    memberId: member.id,
    month,
    text: lines.length ? `Ce mois-ci : ${lines.join(' ; ')}.` : 'Aucune description de temps pour ce mois.',
    status: 'draft',
    source: 'ai',
    entryIds: entries.map((e) => e.id),
    createdAt: now,
    approvedAt: null,
  };
  store.summaries.push(summary);
  addAudit(store, now, member, 'summary.generate', { summaryId: summary.id, providerId: provider.id });
  return { status: 201, body: summary };
});

// --- providers and assistant tokens

function providerFields(body, existing) {
  const kind = body.kind ?? existing?.kind;
  if (kind !== 'openai-compatible' && kind !== 'anthropic') throw bad('Type de fournisseur invalide.');
  const baseUrl = text(body.baseUrl ?? existing?.baseUrl);
  let parsed = null;
  try {
    parsed = new URL(baseUrl);
  } catch {
    /* refused below */
  }
  if (!parsed || !['http:', 'https:'].includes(parsed.protocol) || baseUrl.length > 500) {
    throw bad('Adresse du fournisseur invalide.');
  }
  return {
    name: requiredText(body.name ?? existing?.name, 100, 'Précisez le nom du fournisseur.'),
    kind,
    baseUrl,
    model: requiredText(body.model ?? existing?.model, 200, 'Précisez le modèle.'),
    enabled: body.enabled === undefined ? (existing?.enabled ?? false) : body.enabled === true,
  };
}

function applySecret(record, body) {
  if (body.clearSecret === true) record.secret = null;
  if (typeof body.apiKey === 'string' && body.apiKey !== '') {
    if (body.apiKey.length > 1000) throw bad('Clé trop longue.');
    record.secret = body.apiKey;
  }
}

route('GET', '/api/v1/providers', ({ store }) => ({ status: 200, body: store.providers.map(publicProvider) }));

route('POST', '/api/v1/providers', ({ store, member, body, now }) => {
  requireRole(member, 'admin');
  const record = { id: randomUUID(), ...providerFields(body), secret: null };
  applySecret(record, body);
  store.providers.push(record);
  addAudit(store, now, member, 'provider.create', { providerId: record.id });
  return { status: 201, body: publicProvider(record) };
});

route('PATCH', '/api/v1/providers/{id}', ({ store, member, body, params, now }) => {
  requireRole(member, 'admin');
  const record = store.providers.find((p) => p.id === params.id);
  if (!record) throw new HttpError(404, 'Fournisseur introuvable.');
  Object.assign(record, providerFields(body, record));
  applySecret(record, body);
  addAudit(store, now, member, 'provider.update', { providerId: record.id });
  return { status: 200, body: publicProvider(record) };
});

const SCOPES = ['projects.read', 'time.read_own', 'work.read_own', 'work.draft_own', 'timer.write_own'];

const publicToken = (t) => ({ id: t.id, name: t.name, expiresAt: t.expiresAt, scopes: [...t.scopes] });

route('GET', '/api/v1/mcp-tokens', ({ store, member, now }) => ({
  status: 200,
  body: store.mcpTokens.filter((t) => t.memberId === member.id && t.expiresAt > now).map(publicToken),
}));

route('POST', '/api/v1/mcp-tokens', ({ store, member, body, now }) => {
  const name = requiredText(body.name, 200, 'Précisez le nom de l’accès.');
  if (![7, 30, 90, 365].includes(body.days)) throw bad('Durée de validité invalide.');
  const scopes = body.scopes;
  if (!Array.isArray(scopes) || scopes.length === 0 || scopes.some((s) => !SCOPES.includes(s))) {
    throw bad('Droits invalides.');
  }
  const token = `cvn_mcp_${randomBytes(24).toString('base64url')}`;
  const record = {
    id: randomUUID(),
    memberId: member.id,
    name,
    expiresAt: now + body.days * 86400,
    scopes: [...new Set(scopes)],
    tokenHash: hashToken(token),
  };
  store.mcpTokens.push(record);
  addAudit(store, now, member, 'mcp.token_create', { tokenId: record.id });
  return { status: 201, body: { ...publicToken(record), token } };
});

route('DELETE', '/api/v1/mcp-tokens/{id}', ({ store, member, params, now }) => {
  const index = store.mcpTokens.findIndex((t) => t.id === params.id && t.memberId === member.id);
  if (index < 0) throw new HttpError(404, 'Accès introuvable.');
  store.mcpTokens.splice(index, 1);
  addAudit(store, now, member, 'mcp.token_revoke', { tokenId: params.id });
  return { status: 200, body: { ok: true } };
});

// The events route is served by the HTTP layer; it is listed so that the
// method check and the sign-in check treat it like any other route.
route('GET', '/api/v1/events', () => {
  throw new Error('served by the HTTP layer');
});
