// The personal space against the fake native store: every change it makes,
// every call it refuses (nothing written, no event), its text limits and its
// audit journal.
import { describe, expect, it } from 'vitest';
import { AUDIT_LIMIT, cut } from './personal-rules';
import { makeWorld, rejection, START } from '../testing/engine/world';
import type { Engine } from './engine';
import type { ApiRequest, AuditEvent, TimeEntry } from '../foundation/records';
import type { LocalDocument } from './types';

const NOW = START / 1000; // Monday 10 March 2025, 10:00 in Paris
const TEAM_ONLY = 'Cette fonction est disponible dans un espace d’équipe connecté.';

/** The personal space never asks a server. */
const noServer: ApiRequest = async (path) => {
  throw new Error(`unexpected server request ${path}`);
};

function finished(id: string, fields: Partial<TimeEntry> = {}): TimeEntry {
  return {
    id,
    memberId: 'me',
    memberName: 'Jeanne Roux',
    projectId: 'p1',
    projectName: 'Chantier',
    projectColor: '#087f75',
    taskId: null,
    taskName: null,
    kind: 'interval',
    state: 'finished',
    description: 'Relevés',
    workDate: null,
    seconds: 3600,
    version: 1,
    createdAt: NOW - 7200,
    updatedAt: NOW - 7200,
    segments: [{ startedAt: NOW - 7200, endedAt: NOW - 3600 }],
    ...fields,
  };
}

const running = finished('e-run', {
  kind: 'timer',
  state: 'running',
  seconds: 0,
  segments: [{ startedAt: NOW - 60, endedAt: null }],
});

interface Space {
  engine: Engine;
  doc(): LocalDocument;
  call(method: string, path: string, body?: unknown, key?: string): Promise<unknown>;
  revision(): number;
  events(): number;
}

/** A personal space with two projects (one task), a finished entry, a note and a summary. */
async function personalSpace(seed: (doc: LocalDocument) => void = () => undefined): Promise<Space> {
  const world = makeWorld();
  const engine = world.window();
  await engine.startPersonal('Jeanne Roux');
  await world.store.writeDirect(
    true,
    (doc: LocalDocument) => {
      const me = doc.session.member.id;
      doc.projects = [
        {
          id: 'p1',
          name: 'Chantier',
          description: '',
          color: '#087f75',
          archived: false,
          version: 1,
          memberIds: [me],
          tasks: [{ id: 't1', projectId: 'p1', name: 'Plans', archived: false }],
        },
        {
          id: 'p2',
          name: 'Bureau',
          description: 'Gestion',
          color: '#c2410c',
          archived: false,
          version: 3,
          memberIds: [me],
          tasks: [],
        },
      ];
      doc.entries = [finished('e1', { memberId: me })];
      doc.notes = [
        {
          id: 'n1',
          memberId: me,
          projectId: 'p1',
          projectName: 'Chantier',
          workDate: '2025-03-07',
          text: 'Pluie',
          shared: true,
          source: 'human',
          createdAt: NOW - 99,
          updatedAt: NOW - 99,
        },
      ];
      doc.summaries = [
        {
          id: 's1',
          memberId: me,
          month: '2025-02',
          text: 'Février',
          status: 'approved',
          source: 'human',
          entryIds: [],
          createdAt: NOW - 99,
          approvedAt: NOW - 99,
        },
      ];
      seed(doc);
    },
    false,
  );
  world.store.events.length = 0;
  return {
    engine,
    doc: () => world.store.peek(true) as LocalDocument,
    call: (method, path, body, key) => engine.nativeRequest(noServer, path, method, body, key),
    revision: () => world.store.revisionOf(true),
    events: () => world.store.events.filter((event) => event.event === 'local-change').length,
  };
}

function lastAudit(doc: LocalDocument): AuditEvent & { parsed: { reason: unknown; before: TimeEntry } } {
  const record = doc.audit![0];
  return { ...record, parsed: JSON.parse(record.detail) };
}

/** A record the personal space answered, read by key. */
type Answer = Record<string, string>;

interface ChangeCase {
  name: string;
  seed?: (doc: LocalDocument) => void;
  method: string;
  path: string;
  body?: unknown;
  key?: string;
  /** Checks the stored document and the answer. */
  check(doc: LocalDocument, answer: Answer): void;
}

const CHANGES: ChangeCase[] = [
  {
    name: 'starts the timer without queuing anything',
    method: 'POST',
    path: '/timer/start',
    body: { projectId: 'p1', taskId: 't1', description: 'Métrés' },
    check: (doc, answer) => {
      expect(doc.entries[0]).toMatchObject({
        id: answer.id,
        kind: 'timer',
        state: 'running',
        taskName: 'Plans',
        segments: [{ startedAt: NOW, endedAt: null }],
      });
      expect(doc.pending).toEqual([]);
    },
  },
  {
    name: 'pauses the timer',
    seed: (doc) => doc.entries.unshift({ ...running }),
    method: 'POST',
    path: '/timer/pause',
    body: { version: 1 },
    check: (doc, answer) => {
      expect(answer).toMatchObject({
        id: 'e-run',
        state: 'paused',
        seconds: 60,
        version: 2,
        segments: [{ startedAt: NOW - 60, endedAt: NOW }],
      });
      expect(doc.entries[0]).toEqual(answer);
    },
  },
  {
    name: 'stops the timer',
    seed: (doc) => doc.entries.unshift({ ...running }),
    method: 'POST',
    path: '/timer/stop',
    body: { version: 1 },
    check: (doc, answer) => {
      expect(answer).toMatchObject({ id: 'e-run', state: 'finished', seconds: 60, version: 2 });
      expect(doc.entries[0]).toEqual(answer);
      expect(doc.pending).toEqual([]);
    },
  },
  {
    name: 'renames the workspace, trimmed, keeping its zone',
    method: 'PATCH',
    path: '/workspace',
    body: { name: '  Atelier Roux  ', timezone: 'Europe/Paris' },
    check: (doc, answer) => {
      expect(doc.session.workspace).toMatchObject({ name: 'Atelier Roux', timezone: 'Europe/Paris' });
      expect(answer).toEqual(doc.session.workspace);
    },
  },
  {
    name: 'changes the zone while no entry exists',
    seed: (doc) => {
      doc.entries = [];
    },
    method: 'PATCH',
    path: '/workspace',
    body: { name: 'Atelier', timezone: 'America/Montreal' },
    check: (doc) => expect(doc.session.workspace.timezone).toBe('America/Montreal'),
  },
  {
    name: 'adds a task to an archived project too',
    seed: (doc) => {
      doc.projects[1].archived = true;
    },
    method: 'POST',
    path: '/projects/p2/tasks',
    body: { name: '  Factures ' },
    check: (doc, answer) => {
      expect(answer).toEqual({ id: expect.any(String), projectId: 'p2', name: 'Factures', archived: false });
      expect(doc.projects[1].tasks).toEqual([answer]);
    },
  },
  {
    name: 'creates a project with the defaults, for the one member only',
    method: 'POST',
    path: '/projects',
    body: { name: ' Jardin ', memberIds: ['someone-else'] },
    check: (doc, answer) => {
      expect(answer).toEqual({
        id: expect.any(String),
        name: 'Jardin',
        description: '',
        color: '#087f75',
        archived: false,
        version: 1,
        memberIds: [doc.session.member.id],
        tasks: [],
      });
      expect(doc.projects.at(-1)).toEqual(answer);
    },
  },
  {
    name: 'archives a project that the timer does not use; it moves to the end',
    seed: (doc) => doc.entries.unshift({ ...running, projectId: 'p2' }),
    method: 'PATCH',
    path: '/projects/p1',
    body: { version: 1, archived: true },
    check: (doc, answer) => {
      expect(doc.projects.map((project) => project.id)).toEqual(['p2', 'p1']);
      expect(answer).toMatchObject({ id: 'p1', name: 'Chantier', archived: true, version: 2, tasks: [{ id: 't1' }] });
    },
  },
  {
    name: 'renames and archives a task, without a version',
    method: 'PATCH',
    path: '/tasks/t1',
    body: { name: ' Coupes ', archived: 1 },
    check: (doc, answer) => {
      expect(answer).toEqual({ id: 't1', projectId: 'p1', name: 'Coupes', archived: true });
      expect(doc.projects[0].tasks).toEqual([answer]);
    },
  },
  {
    name: 'adds a manual entry under its idempotency key',
    method: 'POST',
    path: '/time-entries',
    key: 'form-key-1',
    body: { projectId: 'p2', kind: 'duration', workDate: '2025-03-10', duration: '1h30', description: 'Compta' },
    check: (doc, answer) => {
      expect(answer).toMatchObject({
        id: 'form-key-1',
        kind: 'duration',
        seconds: 5400,
        state: 'finished',
        projectName: 'Bureau',
      });
      expect(doc.entries[0]).toEqual(answer);
      expect(doc.pending).toEqual([]);
    },
  },
  {
    name: 'deletes an entry, keeping it in the document, and writes it down',
    method: 'DELETE',
    path: '/time-entries/e1',
    body: { version: 1, reason: ' Doublon ' },
    check: (doc, answer) => {
      expect(answer).toMatchObject({ id: 'e1', state: 'deleted', version: 2 });
      expect(doc.entries[0]).toEqual(answer);
      const audit = lastAudit(doc);
      expect(audit).toMatchObject({ action: 'time.delete', actorName: 'Jeanne Roux', createdAt: NOW });
      expect(audit.parsed).toEqual({
        reason: ' Doublon ',
        before: finished('e1', { memberId: doc.session.member.id }),
      });
    },
  },
  {
    name: 'corrects a description and writes it down',
    method: 'PATCH',
    path: '/time-entries/e1/description',
    body: { version: 1, reason: 'Précision', description: 'Relevés de cotes' },
    check: (doc, answer) => {
      expect(answer).toMatchObject({ id: 'e1', description: 'Relevés de cotes', version: 2, state: 'finished' });
      expect(lastAudit(doc)).toMatchObject({
        action: 'time.description',
        parsed: { reason: 'Précision', before: { description: 'Relevés' } },
      });
    },
  },
  {
    name: 'corrects an entry in place and writes it down',
    seed: (doc) => doc.entries.unshift(finished('e0', { segments: [{ startedAt: NOW - 600, endedAt: NOW - 300 }] })),
    method: 'PATCH',
    path: '/time-entries/e1',
    body: {
      version: 1,
      reason: 'Mauvais jour',
      projectId: 'p2',
      kind: 'duration',
      workDate: '2025-03-08',
      duration: '45 min',
    },
    check: (doc, answer) => {
      expect(answer).toMatchObject({
        id: 'e1',
        kind: 'duration',
        workDate: '2025-03-08',
        seconds: 2700,
        version: 2,
        projectName: 'Bureau',
        createdAt: NOW - 7200,
        updatedAt: NOW,
      });
      expect(doc.entries.map((entry) => entry.id)).toEqual(['e0', 'e1']);
      expect(doc.entries[1]).toEqual(answer);
      expect(lastAudit(doc)).toMatchObject({
        action: 'time.correct',
        parsed: { reason: 'Mauvais jour', before: { kind: 'interval', version: 1 } },
      });
    },
  },
  {
    name: 'deletes a note',
    method: 'DELETE',
    path: '/notes/n1',
    check: (doc, answer) => {
      expect(answer).toEqual({ ok: true });
      expect(doc.notes).toEqual([]);
    },
  },
  {
    name: 'creates a note on an archived project',
    seed: (doc) => {
      doc.projects[1].archived = true;
    },
    method: 'POST',
    path: '/notes',
    body: { workDate: '2025-03-10', projectId: 'p2', text: 'Relance', shared: 1 },
    check: (doc, answer) => {
      expect(answer).toEqual({
        id: expect.any(String),
        memberId: doc.session.member.id,
        projectId: 'p2',
        projectName: 'Bureau',
        workDate: '2025-03-10',
        text: 'Relance',
        shared: true,
        source: 'human',
        createdAt: NOW,
        updatedAt: NOW,
      });
      expect(doc.notes.at(-1)).toEqual(answer);
    },
  },
  {
    name: 'changes a note, which moves to the end and takes the project’s current name',
    seed: (doc) => {
      doc.notes.push({ ...doc.notes[0], id: 'n2' });
      doc.projects[0].name = 'Chantier Nord';
    },
    method: 'PATCH',
    path: '/notes/n1',
    body: { text: 'Grêle' },
    check: (doc, answer) => {
      expect(doc.notes.map((note) => note.id)).toEqual(['n2', 'n1']);
      expect(answer).toMatchObject({
        text: 'Grêle',
        shared: true,
        workDate: '2025-03-07',
        projectName: 'Chantier Nord',
        createdAt: NOW - 99,
        updatedAt: NOW,
      });
    },
  },
  {
    name: 'approves a new summary',
    method: 'POST',
    path: '/summaries',
    body: { month: '2025-03', text: 'Mars', status: 'approved' },
    check: (doc, answer) => {
      expect(answer).toEqual({
        id: expect.any(String),
        memberId: doc.session.member.id,
        month: '2025-03',
        text: 'Mars',
        status: 'approved',
        source: 'human',
        entryIds: [],
        createdAt: NOW,
        approvedAt: NOW,
      });
      expect(doc.summaries.at(-1)).toEqual(answer);
    },
  },
  {
    name: 'turns a changed summary without a status back into a draft',
    method: 'PATCH',
    path: '/summaries/s1',
    body: { text: 'Février, revu' },
    check: (doc, answer) => {
      expect(answer).toMatchObject({
        id: 's1',
        month: '2025-02',
        text: 'Février, revu',
        status: 'draft',
        approvedAt: null,
        createdAt: NOW - 99,
      });
      expect(doc.summaries).toEqual([answer]);
    },
  },
];

describe('each change of the personal space', () => {
  it.each(CHANGES)('$name ($method $path)', async ({ seed, method, path, body, key, check }) => {
    const space = await personalSpace(seed);
    const revision = space.revision();
    const answer = await space.call(method, path, body, key);
    check(space.doc(), answer as Answer);
    expect(space.revision()).toBe(revision + 1);
    expect(space.events()).toBe(1);
  });
});

interface RefusalCase {
  name: string;
  seed?: (doc: LocalDocument) => void;
  method: string;
  path: string;
  body?: unknown;
  message: string;
}

const REFUSALS: RefusalCase[] = [
  {
    name: 'an unknown zone',
    method: 'PATCH',
    path: '/workspace',
    body: { name: 'A', timezone: 'Mars/Olympus' },
    message: 'Fuseau horaire invalide.',
  },
  {
    name: 'a new zone once any entry exists, even a deleted one',
    seed: (doc) => {
      doc.entries[0].state = 'deleted';
    },
    method: 'PATCH',
    path: '/workspace',
    body: { name: 'A', timezone: 'America/Montreal' },
    message: 'Le fuseau reste fixe après la première saisie.',
  },
  {
    name: 'a task of an unknown project',
    method: 'POST',
    path: '/projects/nope/tasks',
    body: { name: 'x' },
    message: 'Projet introuvable.',
  },
  {
    name: 'a stale project version',
    method: 'PATCH',
    path: '/projects/p2',
    body: { version: 2, name: 'x' },
    message: 'Ce projet a changé. Actualisez.',
  },
  {
    name: 'a change of an unknown project',
    method: 'PATCH',
    path: '/projects/nope',
    body: { name: 'x' },
    message: 'Ce projet a changé. Actualisez.',
  },
  {
    name: 'a project named with spaces',
    method: 'POST',
    path: '/projects',
    body: { name: '   ' },
    message: 'Précisez le nom du projet.',
  },
  {
    name: 'archiving the project of the running timer',
    seed: (doc) => doc.entries.unshift({ ...running }),
    method: 'PATCH',
    path: '/projects/p1',
    body: { version: 1, archived: true },
    message: 'Terminez le chronomètre avant d’archiver ce projet.',
  },
  { name: 'an unknown task', method: 'PATCH', path: '/tasks/nope', body: { name: 'x' }, message: 'Tâche introuvable.' },
  {
    name: 'a manual entry on an unknown project',
    method: 'POST',
    path: '/time-entries',
    body: { projectId: 'nope', kind: 'duration', workDate: '2025-03-10', duration: '1h' },
    message: 'Projet introuvable ou archivé.',
  },
  {
    name: 'a reason of three letters and spaces',
    method: 'DELETE',
    path: '/time-entries/e1',
    body: { version: 1, reason: 'abc    ' },
    message: 'Expliquez la correction (au moins 5 caractères).',
  },
  {
    name: 'a deletion of a stale version',
    method: 'DELETE',
    path: '/time-entries/e1',
    body: { version: 2, reason: 'Doublon' },
    message: 'Ce temps a changé. Actualisez avant de le corriger.',
  },
  {
    name: 'a correction of a running entry',
    seed: (doc) => doc.entries.unshift({ ...running }),
    method: 'PATCH',
    path: '/time-entries/e-run',
    body: {
      version: 1,
      reason: 'Mauvais jour',
      projectId: 'p1',
      kind: 'duration',
      workDate: '2025-03-08',
      duration: '1h',
    },
    message: 'Ce temps a changé. Actualisez avant de le corriger.',
  },
  {
    name: 'a correction that the entry rules refuse (its journal record goes too)',
    method: 'PATCH',
    path: '/time-entries/e1',
    body: {
      version: 1,
      reason: 'Mauvais jour',
      projectId: 'p1',
      kind: 'duration',
      workDate: '2025-03-08',
      duration: '25h',
    },
    message: 'La durée est limitée à 24 h par saisie.',
  },
  {
    name: 'a note on an impossible date',
    method: 'POST',
    path: '/notes',
    body: { workDate: '2025-02-30', projectId: 'p1' },
    message: 'Date invalide.',
  },
  {
    name: 'a note on an unknown project',
    method: 'POST',
    path: '/notes',
    body: { workDate: '2025-03-10', projectId: 'nope' },
    message: 'Projet introuvable.',
  },
  ...[
    ['POST', '/members'],
    ['PATCH', '/members/me'],
    ['POST', '/members/me/password'],
    ['POST', '/me/password'],
    ['POST', '/providers'],
    ['POST', '/mcp-tokens'],
    ['DELETE', '/mcp-tokens/x'],
    ['POST', '/members/me/timer/stop'],
    ['POST', '/setup'],
    ['POST', '/auth/login'],
    ['POST', '/summaries/generate'],
    ['POST', '/sync/import'],
    ['DELETE', '/projects/p1'],
    ['PUT', '/workspace'],
    ['POST', '/projects/p1/tasks/t1'],
  ].map(([method, path]) => ({ name: 'a team function', method, path, body: { name: 'x' }, message: TEAM_ONLY })),
  // Only the four timer actions move the timer: anything else under /timer
  // once stopped it.
  ...[
    ['POST', '/timer/lap'],
    ['POST', '/timer'],
    ['POST', '/timer/stop/now'],
    ['PATCH', '/timer/stop'],
    ['DELETE', '/timer/e-run'],
  ].map(([method, path]) => ({
    name: 'an unknown timer action',
    method,
    path,
    body: { version: 1 },
    message: TEAM_ONLY,
    seed: (doc: LocalDocument) => doc.entries.unshift({ ...running }),
  })),
];

describe('each refusal of the personal space', () => {
  it.each(REFUSALS)('$name ($method $path)', async ({ seed, method, path, body, message }) => {
    const space = await personalSpace(seed);
    const before = space.doc();
    const revision = space.revision();
    expect(await rejection(space.call(method, path, body))).toMatchObject({ message });
    expect(space.revision()).toBe(revision);
    expect(space.doc()).toEqual(before);
    expect(space.events()).toBe(0);
  });
});

describe('the personal space', () => {
  it('needs its document for every call, reads included', async () => {
    const world = makeWorld();
    const engine = world.window();
    engine.setMode(true);
    for (const [method, path] of [
      ['GET', '/me'],
      ['GET', '/projects'],
      ['POST', '/projects'],
      ['POST', '/auth/logout'],
      ['POST', '/members'],
    ]) {
      await expect(engine.nativeRequest(noServer, path, method, { name: 'x' })).rejects.toThrow(
        'Créez votre espace local.',
      );
    }
    expect(world.store.stats.writes).toBe(0);
  });

  it('answers reads from its document and keeps it as the last one seen', async () => {
    const space = await personalSpace();
    const doc = space.doc();
    expect(await space.call('GET', '/projects')).toEqual(doc.projects);
    expect(await space.call('GET', '/me')).toEqual({ ...doc.session, serverNow: NOW });
    expect(await space.call('GET', '/time-entries?memberId=me&month=2025-03')).toMatchObject({
      total: 1,
      items: [{ id: 'e1' }],
    });
    expect(await space.call('GET', '/audit')).toEqual([]);
    expect(space.engine.core.state.lastDocument).toEqual(doc);
    expect(space.engine.syncStatus()).toEqual({ local: true, offline: false, pending: 0, conflict: '' });
  });

  it('is left by signing out, and its document stays', async () => {
    const space = await personalSpace();
    const before = space.doc();
    expect(await space.call('POST', '/auth/logout')).toEqual({ ok: true });
    expect(space.engine.syncStatus().local).toBe(false);
    expect(space.doc()).toEqual(before);
  });

  it('answers a repeated manual entry once, writing nothing the second time', async () => {
    const space = await personalSpace();
    const body = {
      projectId: 'p1',
      kind: 'interval',
      startedAt: '2025-03-10T06:00:00Z',
      endedAt: '2025-03-10T06:30:00Z',
    };
    const first = await space.call('POST', '/time-entries', body, 'key-7');
    const revision = space.revision();
    const second = await space.call('POST', '/time-entries', { ...body, description: 'changed' }, 'key-7');
    expect(second).toEqual(first);
    expect(space.revision()).toBe(revision);
    expect(space.doc().entries.filter((entry) => entry.id === 'key-7')).toHaveLength(1);
  });

  it('keeps the newest 1,000 journal records', async () => {
    const old = (i: number): AuditEvent => ({
      id: `a${i}`,
      action: 'time.correct',
      actorName: 'Jeanne Roux',
      createdAt: NOW - 1000 + i,
      detail: '{}',
    });
    const space = await personalSpace((doc) => {
      // Newest first: a999 down to a0.
      doc.audit = Array.from({ length: AUDIT_LIMIT }, (_, i) => old(AUDIT_LIMIT - 1 - i));
    });
    await space.call('DELETE', '/time-entries/e1', { version: 1, reason: 'Doublon' });
    const audit = space.doc().audit!;
    expect(audit).toHaveLength(AUDIT_LIMIT);
    expect(audit[0]).toMatchObject({ action: 'time.delete' });
    expect(audit[1].id).toBe('a999');
    expect(audit.at(-1)!.id).toBe('a1');
  });

  it('lets two windows change it at the same moment, each change landing once', async () => {
    const world = makeWorld({ windows: 2 });
    await world.window(0).startPersonal('Jeanne Roux');
    await world.window(1).startPersonal();
    const pause = () => new Promise<void>((resolve) => setImmediate(resolve));
    world.store.afterRead = pause;
    await Promise.all(
      world.windows.map((engine, i) => engine.nativeRequest(noServer, '/projects', 'POST', { name: `Projet ${i}` })),
    );
    expect((world.store.peek(true) as LocalDocument).projects.map((project) => project.name).sort()).toEqual([
      'Projet 0',
      'Projet 1',
    ]);
  });
});

describe('text limits (cut, never refused)', () => {
  const long = (length: number) => 'x'.repeat(length);
  const ENTRY = { projectId: 'p1', kind: 'duration', workDate: '2025-03-10', duration: '1h' };
  const CORRECTION = { version: 1, reason: 'Précision' };
  // [name, method, path, body, where the stored text is read, its limit]; an
  // answer's field by its name, or the stored document read by a function.
  const CASES: [string, string, string, object, string | ((doc: LocalDocument) => string), number][] = [
    [
      'workspace name',
      'PATCH',
      '/workspace',
      { name: ` ${long(201)} `, timezone: 'Europe/Paris' },
      (doc) => doc.session.workspace.name,
      200,
    ],
    ['project name', 'POST', '/projects', { name: `  ${long(250)}` }, 'name', 200],
    ['project description', 'POST', '/projects', { name: 'P', description: long(2001) }, 'description', 2000],
    ['new task name', 'POST', '/projects/p1/tasks', { name: long(201) }, 'name', 200],
    ['changed task name', 'PATCH', '/tasks/t1', { name: long(201) }, 'name', 200],
    ['timer description', 'POST', '/timer/start', { projectId: 'p1', description: long(2001) }, 'description', 2000],
    ['manual entry description', 'POST', '/time-entries', { ...ENTRY, description: long(2001) }, 'description', 2000],
    [
      'corrected description',
      'PATCH',
      '/time-entries/e1/description',
      { ...CORRECTION, description: long(2001) },
      'description',
      2000,
    ],
    [
      'corrected entry description',
      'PATCH',
      '/time-entries/e1',
      { ...CORRECTION, ...ENTRY, description: long(2001) },
      'description',
      2000,
    ],
    ['note text', 'POST', '/notes', { workDate: '2025-03-10', projectId: 'p1', text: long(8001) }, 'text', 8000],
    ['summary text', 'POST', '/summaries', { month: '2025-03', text: long(8001) }, 'text', 8000],
  ];
  it.each(CASES)('%s', async (_name, method, path, body, read, limit) => {
    const space = await personalSpace();
    const answer = (await space.call(method, path, body)) as Answer;
    expect(typeof read === 'function' ? read(space.doc()) : answer[read]).toBe(long(limit));
  });

  it('keeps a project name of exactly 200 characters and spaces inside a description', async () => {
    const space = await personalSpace();
    const answer = (await space.call('POST', '/projects', { name: long(200), description: '  a  ' })) as {
      name: string;
      description: string;
    };
    expect(answer).toMatchObject({ name: long(200), description: '  a  ' });
  });

  it('never splits a character written as two code units', () => {
    expect(cut(`${long(199)}😀`, 200)).toBe(long(199));
    expect(cut(`${long(198)}😀`, 200)).toBe(`${long(198)}😀`);
    expect(cut('é'.repeat(300), 200)).toBe('é'.repeat(200));
  });
});
