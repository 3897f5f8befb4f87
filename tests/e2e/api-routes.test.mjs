// Every server path the web client calls, sent as the desktop sends it: from
// a page through the native `api_request` (so through its path check) to the
// stand-in server. Each must reach a route there (no "Route introuvable.",
// no refusal of the path by the native side), and the answers the client
// reads must carry the keys it reads.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FIXTURE } from '../standin/api.mjs';
import { launch, makeHome } from './driver.mjs';
import { seededStandin } from './screens.mjs';

const SESSION = ['member', 'workspace', 'csrf', 'serverNow'];
const PROJECT = ['id', 'name', 'description', 'color', 'archived', 'version', 'memberIds', 'tasks'];
const MEMBER = ['id', 'name', 'email', 'role', 'enabled', 'createdAt'];
const ENTRY = [
  'id',
  'memberId',
  'memberName',
  'projectId',
  'projectName',
  'projectColor',
  'taskId',
  'taskName',
  'kind',
  'state',
  'description',
  'workDate',
  'seconds',
  'version',
  'createdAt',
  'updatedAt',
  'segments',
];
const TIMER = ['timer', 'serverNow'];
const REPORT = [
  'month',
  'timezone',
  'workspaceName',
  'generatedAt',
  'totalSeconds',
  'entryCount',
  'activeTimers',
  'members',
  'projects',
  'entries',
  'notes',
  'summaries',
];
const NOTE = [
  'id',
  'memberId',
  'projectId',
  'projectName',
  'workDate',
  'text',
  'shared',
  'source',
  'createdAt',
  'updatedAt',
];
const SUMMARY = ['id', 'memberId', 'month', 'text', 'status', 'source', 'entryIds', 'createdAt', 'approvedAt'];
const PROVIDER = ['id', 'name', 'kind', 'baseUrl', 'model', 'enabled', 'hasSecret'];
const TOKEN = ['id', 'name', 'expiresAt', 'scopes'];
const AUDIT = ['id', 'action', 'actorName', 'createdAt', 'detail'];

const alice = FIXTURE.alice.id;
const camille = FIXTURE.camille.id;
const site = FIXTURE.site.id;
const task = FIXTURE.site.tasks[0].id;

// In the order run. `keys`: of the answer (`list` for each item of a list);
// `record` saves a value of the answer for later rows.
const routes = (month) => [
  { method: 'GET', path: '/setup', keys: ['required'] },
  { method: 'GET', path: '/me', keys: SESSION },
  { method: 'GET', path: '/projects', list: PROJECT },
  { method: 'GET', path: '/members', list: MEMBER },
  { method: 'GET', path: '/timer', keys: TIMER },
  {
    method: 'POST',
    path: '/timer/start',
    body: () => ({ projectId: site, taskId: task, description: 'Essai' }),
    keys: TIMER,
    record: (a, c) => {
      c.version = a.timer.version;
      standin.hooks.clock({ advance: 600 }); // ten minutes of work, so the stop keeps the entry
    },
  },
  {
    method: 'POST',
    path: '/timer/pause',
    body: (c) => ({ version: c.version }),
    keys: TIMER,
    record: (a, c) => (c.version = a.timer.version),
  },
  {
    method: 'POST',
    path: '/timer/resume',
    body: (c) => ({ version: c.version }),
    keys: TIMER,
    record: (a, c) => (c.version = a.timer.version),
  },
  { method: 'POST', path: '/timer/stop', body: (c) => ({ version: c.version }), keys: TIMER },
  {
    method: 'GET',
    path: `/time-entries?memberId=me&month=${month}`,
    keys: ['items', 'total'],
    record: (a, c) => (c.entry = a.items[0]),
  },
  { method: 'GET', path: `/time-entries?memberId=${camille}&month=${month}&offset=50`, keys: ['items', 'total'] },
  { method: 'GET', path: `/reports/monthly?month=${month}&memberIds=${alice}`, keys: REPORT },
  {
    method: 'POST',
    path: '/time-entries',
    body: () => ({
      projectId: site,
      taskId: null,
      description: 'Réunion',
      workDate: `${month}-01`,
      duration: '1h30',
      allowOverlap: false,
    }),
  },
  {
    method: 'PATCH',
    path: (c) => `/time-entries/${c.entry.id}`,
    body: (c) => ({
      version: c.entry.version,
      projectId: site,
      taskId: null,
      description: 'Corrigé',
      reason: 'Erreur de saisie',
    }),
  },
  {
    method: 'PATCH',
    path: (c) => `/time-entries/${c.entry.id}/description`,
    body: (c) => ({ version: c.entry.version, description: 'Texte' }),
  },
  {
    method: 'DELETE',
    path: (c) => `/time-entries/${c.entry.id}`,
    body: (c) => ({ version: c.entry.version, reason: 'Doublon' }),
  },
  {
    method: 'POST',
    path: '/projects',
    body: () => ({ name: 'Nouveau projet', description: '', color: '#336699', memberIds: [alice] }),
    record: (a, c) => (c.project = Array.isArray(a) ? a.at(-1) : a),
  },
  {
    method: 'PATCH',
    path: `/projects/${site}`,
    body: () => ({
      version: 1,
      name: 'Refonte du site',
      description: '',
      color: '#087f75',
      archived: false,
      memberIds: [alice],
    }),
  },
  { method: 'POST', path: `/projects/${site}/tasks`, body: () => ({ name: 'Recette' }) },
  { method: 'PATCH', path: `/tasks/${task}`, body: () => ({ name: 'Maquettes', archived: false }) },
  {
    method: 'POST',
    path: '/notes',
    body: () => ({ projectId: site, workDate: `${month}-02`, text: 'Une note', shared: true }),
    record: (a, c) => (c.note = Array.isArray(a) ? a[0] : a),
  },
  { method: 'GET', path: '/notes', list: NOTE },
  {
    method: 'PATCH',
    path: (c) => `/notes/${c.note?.id ?? 'x'}`,
    body: () => ({ text: 'Une note revue', shared: false }),
  },
  { method: 'DELETE', path: (c) => `/notes/${c.note?.id ?? 'x'}` },
  {
    method: 'POST',
    path: '/summaries',
    body: () => ({ month, text: 'Un mois utile.' }),
    record: (a, c) => (c.summary = Array.isArray(a) ? a[0] : a),
  },
  { method: 'GET', path: '/summaries', list: SUMMARY },
  {
    method: 'PATCH',
    path: (c) => `/summaries/${c.summary?.id ?? 'x'}`,
    body: () => ({ text: 'Un mois très utile.', status: 'approved' }),
  },
  { method: 'POST', path: '/summaries/generate', body: () => ({ month, providerId: 'aucun' }) },
  {
    method: 'POST',
    path: '/providers',
    body: () => ({
      name: 'Local',
      kind: 'openai-compatible',
      baseUrl: 'https://ia.example.test/v1',
      model: 'm',
      secret: 's',
      enabled: true,
    }),
    record: (a, c) => (c.provider = Array.isArray(a) ? a.at(-1) : a),
  },
  { method: 'GET', path: '/providers', list: PROVIDER },
  { method: 'PATCH', path: (c) => `/providers/${c.provider?.id ?? 'x'}`, body: () => ({ enabled: false }) },
  {
    method: 'POST',
    path: '/mcp-tokens',
    body: () => ({ name: 'Assistant', expiresInDays: 30, scopes: ['time:read'] }),
    record: (a, c) => (c.token = a),
  },
  { method: 'GET', path: '/mcp-tokens', list: TOKEN },
  { method: 'DELETE', path: (c) => `/mcp-tokens/${c.token?.id ?? 'x'}` },
  {
    method: 'POST',
    path: '/members',
    body: () => ({
      name: 'Léa Roux',
      email: 'lea@example.test',
      role: 'contributor',
      password: 'un mot de passe long',
    }),
  },
  {
    method: 'PATCH',
    path: `/members/${camille}`,
    body: () => ({ name: 'Camille Petit', role: 'contributor', enabled: true }),
  },
  { method: 'POST', path: `/members/${camille}/password`, body: () => ({ password: 'un autre mot de passe' }) },
  { method: 'GET', path: `/members/${camille}/timer`, keys: ['timer'] },
  { method: 'POST', path: `/members/${camille}/timer/stop`, body: () => ({ version: 1 }) },
  { method: 'GET', path: '/audit', list: AUDIT },
  { method: 'PATCH', path: '/workspace', body: () => ({ name: 'Atelier Nord', timezone: 'Europe/Paris' }) },
  { method: 'GET', path: '/workspace/export' },
  {
    method: 'POST',
    path: '/exports',
    body: () => ({ month, format: 'csv', memberIds: [alice], language: 'fr' }),
    keys: ['url', 'filename'],
  },
  { method: 'POST', path: '/sync/time-entry', body: (c) => ({ baseVersion: null, entry: { ...c.entryTemplate } }) },
  { method: 'POST', path: '/sync/import', body: () => ({ entry: {} }) },
  {
    method: 'POST',
    path: '/me/password',
    body: () => ({ currentPassword: 'faux', password: 'un nouveau mot de passe' }),
  },
  { method: 'POST', path: '/auth/logout', body: () => ({}) },
];

let standin;

seededStandin((started) => {
  standin = started;
});

function request(app, method, path, body) {
  return app.invoke('main', 'api_request', {
    path: `/api/v1${path}`,
    method,
    body: body === undefined ? null : JSON.stringify(body),
    idempotencyKey: crypto.randomUUID(),
  });
}

test('every path the client calls passes the native check and reaches a route with the keys read', async () => {
  const app = await launch({ home: makeHome() });
  try {
    await app.waitForPage('main');
    assert.deepEqual(await app.invoke('main', 'configure_server', { serverUrl: standin.url }), { ok: null });
    const signIn = await request(app, 'POST', '/auth/login', {
      email: FIXTURE.alice.email,
      password: FIXTURE.password,
      native: true,
    });
    assert.equal(signIn.ok?.status, 200, JSON.stringify(signIn));
    for (const key of SESSION) assert.ok(key in JSON.parse(signIn.ok.body), `sign-in answer: ${key}`);

    const month = new Date().toISOString().slice(0, 7);
    const context = {
      entryTemplate: {
        id: crypto.randomUUID(),
        memberId: alice,
        memberName: 'Alice Martin',
        projectId: site,
        projectName: 'Refonte du site',
        projectColor: '#087f75',
        taskId: null,
        taskName: null,
        kind: 'interval',
        state: 'finished',
        description: '',
        workDate: null,
        seconds: 600,
        version: 0,
        createdAt: 0,
        updatedAt: 0,
        segments: [],
      },
    };
    const problems = [];
    for (const row of routes(month)) {
      const path = typeof row.path === 'function' ? row.path(context) : row.path;
      const answer = await request(app, row.method, path, row.body?.(context));
      const where = `${row.method} ${path}`;
      if ('err' in answer) {
        problems.push(`${where}: refused natively: ${answer.err}`);
        continue;
      }
      let parsed = null;
      try {
        parsed = JSON.parse(answer.ok.body);
      } catch {
        // A file answer (the workspace export) need not be JSON.
      }
      if (answer.ok.status === 404 && parsed?.message === 'Route introuvable.') {
        problems.push(`${where}: no such route`);
        continue;
      }
      if (row.keys || row.list) {
        if (answer.ok.status !== 200) {
          problems.push(`${where}: ${answer.ok.status} ${answer.ok.body}`);
          continue;
        }
        const records = row.list ? parsed : [parsed];
        if (row.list && !Array.isArray(parsed)) problems.push(`${where}: not a list`);
        for (const record of records ?? []) {
          for (const key of row.keys ?? row.list) if (!(key in record)) problems.push(`${where}: no ${key}`);
        }
      }
      if (answer.ok.status < 300) row.record?.(parsed, context);
    }
    assert.deepEqual(problems, []);
  } finally {
    await app.quit();
  }
});
