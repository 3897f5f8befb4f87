import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import https from 'node:https';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { FIXTURE, startStandin } from './server.mjs';

const PASSWORD = FIXTURE.password;
const SITE = FIXTURE.site.id;
const SUPPORT = FIXTURE.support.id;
// 2025-04-01T00:00:00Z: a fixed server clock for the tests that need one.
const T = 1743465600;

async function call(base, path, { method = 'GET', body, token, cookie, csrf, key, headers = {} } = {}) {
  const h = { ...headers };
  if (body !== undefined) h['content-type'] = 'application/json';
  if (token) h.authorization = `Bearer ${token}`;
  if (cookie) h.cookie = cookie;
  if (csrf) h['x-csrf-token'] = csrf;
  if (key) h['idempotency-key'] = key;
  const res = await fetch(base + path, {
    method,
    headers: h,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, json, text, headers: res.headers };
}

async function signIn(base, email = FIXTURE.alice.email) {
  const r = await call(base, '/api/v1/auth/login', {
    method: 'POST',
    body: { email, password: PASSWORD, native: true },
  });
  assert.equal(r.status, 200, r.text);
  return r.json.token;
}

// Reads a response as it arrives; waitFor resolves once the text so far passes the test.
function openRaw(url, headers = {}, agentOptions = {}) {
  const lib = url.startsWith('https:') ? https : http;
  return new Promise((resolve, reject) => {
    const req = lib.get(url, { headers, ...agentOptions }, (res) => {
      let text = '';
      const done = new Promise((ok, ko) => {
        res.on('end', () => ok(text));
        res.on('error', ko);
        res.on('aborted', () => ko(new Error('aborted')));
      });
      done.catch(() => {}); // closing the stream ourselves is not a failure
      let ended = false;
      let failed = null;
      const waiters = new Set();
      const check = () => {
        for (const w of waiters) {
          if (w.test(text)) {
            waiters.delete(w);
            w.resolve(text);
          } else if (ended || failed) {
            waiters.delete(w);
            w.reject(failed ?? new Error(`stream ended: ${JSON.stringify(text)}`));
          }
        }
      };
      res.setEncoding('utf8');
      res.on('data', (d) => {
        text += d;
        check();
      });
      res.on('end', () => {
        ended = true;
        check();
      });
      res.on('error', (e) => {
        failed = e;
        check();
      });
      res.on('aborted', () => {
        failed = new Error('aborted');
        check();
      });
      resolve({
        status: res.statusCode,
        headers: res.headers,
        text: () => text,
        done,
        waitFor(test, ms = 3000) {
          return new Promise((ok, ko) => {
            const w = {
              test,
              resolve: (v) => {
                clearTimeout(timer);
                ok(v);
              },
              reject: (e) => {
                clearTimeout(timer);
                ko(e);
              },
            };
            const timer = setTimeout(() => {
              waiters.delete(w);
              ko(new Error(`waited for: ${JSON.stringify(text)}`));
            }, ms);
            waiters.add(w);
            check();
          });
        },
        close: () => req.destroy(),
      });
    });
    req.on('error', reject);
  });
}

const setFaults = (rules) =>
  fetch(`${base}/__standin/faults`, { method: 'POST', body: JSON.stringify(rules) }).then((r) => r.json());
const countBlocks = (text, name) => text.split('\n\n').filter((b) => b.includes(`event: ${name}`)).length;

let s;
let base;
before(async () => {
  s = await startStandin();
  base = s.url;
});
after(async () => {
  await s.close();
});
beforeEach(() => {
  s.hooks.reset({ seed: true });
});

describe('sessions', () => {
  it('a native sign-in answers the Session with a token that works as a bearer, and sets no cookie', async () => {
    const r = await call(base, '/api/v1/auth/login', {
      method: 'POST',
      body: { email: 'Alice@Example.test', password: PASSWORD, native: true },
    });
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('set-cookie'), null);
    assert.equal(typeof r.json.token, 'string');
    assert.equal(r.json.member.id, FIXTURE.alice.id);
    assert.deepEqual(r.json.workspace, { id: FIXTURE.workspaceId, name: 'Atelier Nord', timezone: 'Europe/Paris' });
    assert.equal(typeof r.json.csrf, 'string');
    assert.ok(Number.isInteger(r.json.serverNow));
    const me = await call(base, '/api/v1/me', { token: r.json.token });
    assert.equal(me.status, 200);
    assert.equal(me.json.member.email, FIXTURE.alice.email);
    assert.equal(me.json.token, undefined);
    // Bearer requests need no CSRF header.
    const start = await call(base, '/api/v1/timer/start', {
      method: 'POST',
      token: r.json.token,
      body: { projectId: SITE, taskId: null, description: '' },
    });
    assert.equal(start.status, 200);
  });

  it('a browser sign-in sets an HttpOnly cookie and every change needs the session’s CSRF token', async () => {
    const r = await call(base, '/api/v1/auth/login', {
      method: 'POST',
      body: { email: FIXTURE.alice.email, password: PASSWORD, native: false },
    });
    assert.equal(r.status, 200);
    assert.equal(r.json.token, undefined);
    const setCookie = r.headers.get('set-cookie');
    assert.match(setCookie, /HttpOnly/u);
    const cookie = setCookie.split(';')[0];
    assert.equal((await call(base, '/api/v1/me', { cookie })).status, 200, 'a GET needs no CSRF token');
    const body = { projectId: SITE, taskId: null, description: '' };
    for (const csrf of [undefined, 'wrong']) {
      const refused = await call(base, '/api/v1/timer/start', { method: 'POST', cookie, csrf, body });
      assert.equal(refused.status, 403);
      assert.equal(refused.json.message, 'Jeton de sécurité invalide. Actualisez la page.');
    }
    assert.equal((await call(base, '/api/v1/timer', { cookie })).json.timer, null, 'a refused change applies nothing');
    const ok = await call(base, '/api/v1/timer/start', { method: 'POST', cookie, csrf: r.json.csrf, body });
    assert.equal(ok.status, 200);
  });

  it('answers 401 with a French message to every route but the open ones when signed out', async () => {
    const closed = [
      ['GET', '/api/v1/me'],
      ['POST', '/api/v1/auth/logout'],
      ['GET', '/api/v1/projects'],
      ['GET', '/api/v1/timer'],
      ['POST', '/api/v1/timer/start'],
      ['GET', '/api/v1/time-entries?month=2025-03&memberId=me&offset=0'],
      ['POST', '/api/v1/sync/time-entry'],
      ['GET', '/api/v1/events'],
      ['GET', '/api/v1/workspace/export'],
      ['GET', '/api/v1/no-such-route'],
    ];
    for (const [method, path] of closed) {
      const r = await call(base, path, { method });
      assert.equal(r.status, 401, `${method} ${path}`);
      assert.equal(r.json.message, 'Session manquante ou expirée.');
      const forged = await call(base, path, { method, token: 'forged' });
      assert.equal(forged.status, 401, `${method} ${path} with a forged token`);
    }
    assert.deepEqual((await call(base, '/api/v1/setup')).json, { required: false });
    const wrong = await call(base, '/api/v1/auth/login', {
      method: 'POST',
      body: { email: FIXTURE.alice.email, password: 'not the password', native: true },
    });
    assert.equal(wrong.status, 401);
    assert.equal(wrong.json.message, 'Adresse ou mot de passe incorrect.');
  });

  it('a bearer header is the only credential looked at when present', async () => {
    const r = await call(base, '/api/v1/auth/login', {
      method: 'POST',
      body: { email: FIXTURE.alice.email, password: PASSWORD },
    });
    const cookie = r.headers.get('set-cookie').split(';')[0];
    assert.equal((await call(base, '/api/v1/me', { cookie, token: 'forged' })).status, 401);
  });

  it('sign-out, a disabled account and a password reset end sessions', async () => {
    const alice = await signIn(base);
    const camille = await signIn(base, FIXTURE.camille.email);
    const out = await call(base, '/api/v1/auth/logout', { method: 'POST', token: camille, body: {} });
    assert.equal(out.status, 200);
    assert.equal((await call(base, '/api/v1/me', { token: camille })).status, 401);

    const marc = await signIn(base, FIXTURE.marc.email);
    const reset = await call(base, `/api/v1/members/${FIXTURE.marc.id}/password`, {
      method: 'POST',
      token: alice,
      body: { password: 'un nouveau secret' },
    });
    assert.equal(reset.status, 200);
    assert.equal((await call(base, '/api/v1/me', { token: marc })).status, 401);
    const relog = await call(base, '/api/v1/auth/login', {
      method: 'POST',
      body: { email: FIXTURE.marc.email, password: 'un nouveau secret', native: true },
    });
    assert.equal(relog.status, 200);

    const disable = await call(base, `/api/v1/members/${FIXTURE.marc.id}`, {
      method: 'PATCH',
      token: alice,
      body: { name: 'Marc Dubois', email: FIXTURE.marc.email, role: 'manager', enabled: false },
    });
    assert.equal(disable.status, 200);
    assert.equal((await call(base, '/api/v1/me', { token: relog.json.token })).status, 401);
    const refused = await call(base, '/api/v1/auth/login', {
      method: 'POST',
      body: { email: FIXTURE.marc.email, password: 'un nouveau secret', native: true },
    });
    assert.equal(refused.status, 403);
    assert.equal(refused.json.message, 'Ce compte est désactivé.');
  });

  it('first set-up needs the installation secret, creates the admin and signs in once', async () => {
    s.hooks.reset();
    assert.deepEqual((await call(base, '/api/v1/setup')).json, { required: true });
    const body = {
      email: 'lea@example.test',
      password: 'un mot de passe sûr',
      native: true,
      name: 'Léa Roux',
      workspaceName: 'Studio Sud',
      timezone: 'Europe/Paris',
      setupToken: 'wrong',
    };
    const cases = [
      [{ setupToken: 'wrong' }, 403, 'Secret d’installation incorrect.'],
      [
        { setupToken: 'standin-setup-token', password: 'trop court' },
        400,
        'Le mot de passe doit compter de 12 à 256 caractères.',
      ],
      [{ setupToken: 'standin-setup-token', timezone: 'Mars/Olympus' }, 400, 'Fuseau horaire invalide.'],
    ];
    for (const [change, status, message] of cases) {
      const r = await call(base, '/api/v1/setup', { method: 'POST', body: { ...body, ...change } });
      assert.deepEqual([r.status, r.json.message], [status, message]);
    }
    const ok = await call(base, '/api/v1/setup', {
      method: 'POST',
      body: { ...body, setupToken: 'standin-setup-token' },
    });
    assert.equal(ok.status, 200);
    assert.equal(ok.json.member.role, 'admin');
    assert.equal(ok.json.workspace.name, 'Studio Sud');
    assert.equal((await call(base, '/api/v1/me', { token: ok.json.token })).json.member.name, 'Léa Roux');
    assert.deepEqual((await call(base, '/api/v1/setup')).json, { required: false });
    const again = await call(base, '/api/v1/setup', {
      method: 'POST',
      body: { ...body, setupToken: 'standin-setup-token' },
    });
    assert.equal(again.status, 409);
  });
});

describe('idempotency and versions', () => {
  const entry = {
    description: 'Relecture',
    projectId: SITE,
    taskId: null,
    kind: 'duration',
    duration: '1h30',
    workDate: '2025-03-10',
  };

  it('the same key twice applies the change once and answers the same status and body', async () => {
    s.hooks.clock(T);
    const token = await signIn(base);
    const first = await call(base, '/api/v1/time-entries', { method: 'POST', token, key: 'form-key-1', body: entry });
    const second = await call(base, '/api/v1/time-entries', { method: 'POST', token, key: 'form-key-1', body: entry });
    assert.equal(first.status, 201);
    assert.equal(second.status, first.status);
    assert.equal(second.text, first.text);
    assert.equal(second.headers.get('idempotent-replayed'), 'true');
    const other = await call(base, '/api/v1/time-entries', { method: 'POST', token, key: 'form-key-2', body: entry });
    assert.notEqual(other.json.id, first.json.id);
    const list = await call(base, '/api/v1/time-entries?month=2025-03&memberId=me&offset=0', { token });
    assert.equal(list.json.total, 2);
  });

  it('keys are per member, and a refused request does not pin its key', async () => {
    s.hooks.clock(T);
    const alice = await signIn(base);
    const marc = await signIn(base, FIXTURE.marc.email);
    const a = await call(base, '/api/v1/time-entries', { method: 'POST', token: alice, key: 'shared', body: entry });
    const m = await call(base, '/api/v1/time-entries', { method: 'POST', token: marc, key: 'shared', body: entry });
    assert.equal(m.json.memberId, FIXTURE.marc.id);
    assert.notEqual(m.json.id, a.json.id);

    const future = await call(base, '/api/v1/time-entries', {
      method: 'POST',
      token: alice,
      key: 'retry',
      body: { ...entry, workDate: '2025-04-02' },
    });
    assert.deepEqual([future.status, future.json.message], [400, 'Date invalide.']);
    const fixed = await call(base, '/api/v1/time-entries', { method: 'POST', token: alice, key: 'retry', body: entry });
    assert.equal(fixed.status, 201);
  });

  it('a replay answers what the first request answered, not the record as it is now', async () => {
    const token = await signIn(base);
    const first = await call(base, '/api/v1/summaries', {
      method: 'POST',
      token,
      key: 'summary-1',
      body: { text: 'Premier jet', month: '2025-03' },
    });
    await call(base, `/api/v1/summaries/${first.json.id}`, {
      method: 'PATCH',
      token,
      body: { text: 'Relu', status: 'approved' },
    });
    const replay = await call(base, '/api/v1/summaries', {
      method: 'POST',
      token,
      key: 'summary-1',
      body: { text: 'Premier jet', month: '2025-03' },
    });
    assert.equal(replay.text, first.text);
    assert.equal((await call(base, '/api/v1/summaries', { token })).json.length, 1);
  });

  // The same key with another body: a lenient server answers the first
  // answer again; a strict one refuses the request and applies nothing. The
  // same body is a repeat in both, whatever the order of its keys.
  for (const strictKeys of [false, true]) {
    it(`a key that comes back with another body (${strictKeys ? 'strict' : 'lenient'} keys)`, async () => {
      s.hooks.reset({ seed: true, strictKeys });
      try {
        s.hooks.clock(T);
        const token = await signIn(base);
        const post = (key, body) => call(base, '/api/v1/time-entries', { method: 'POST', token, key, body });
        const first = await post('form-key', entry);
        assert.equal(first.status, 201);
        const reordered = Object.fromEntries(Object.entries(entry).reverse());
        const repeat = await post('form-key', reordered);
        assert.deepEqual([repeat.status, repeat.text], [201, first.text]);

        const other = await post('form-key', { ...entry, duration: '2h' });
        if (strictKeys) {
          assert.deepEqual(
            [other.status, other.json],
            [422, { message: 'Cette clé d’idempotence a déjà servi pour une autre requête.' }],
          );
          assert.equal(other.headers.get('idempotent-replayed'), null);
        } else {
          assert.deepEqual([other.status, other.text], [201, first.text]);
          assert.equal(other.headers.get('idempotent-replayed'), 'true');
        }
        // A refused request pins nothing: corrected, it goes under its key.
        const refused = await post('retry', { ...entry, workDate: '2025-04-02' });
        assert.equal(refused.status, 400);
        assert.equal((await post('retry', entry)).status, 201);
        const list = await call(base, '/api/v1/time-entries?month=2025-03&memberId=me', { token });
        assert.deepEqual(
          list.json.items.map((item) => item.seconds),
          [5400, 5400],
        );
        assert.equal(s.hooks.state().strictKeys, strictKeys);
      } finally {
        s.hooks.reset({ seed: true, strictKeys: false });
      }
    });
  }

  it('only the first 64 characters of a key count', async () => {
    s.hooks.clock(T);
    const token = await signIn(base);
    const stem = 'k'.repeat(64);
    const a = await call(base, '/api/v1/time-entries', { method: 'POST', token, key: `${stem}-a`, body: entry });
    const b = await call(base, '/api/v1/time-entries', { method: 'POST', token, key: `${stem}-b`, body: entry });
    assert.equal(b.json.id, a.json.id);
  });

  it('a stale version is refused with 409 and changes nothing', async () => {
    s.hooks.clock(T);
    const token = await signIn(base);
    const project = { name: 'Refonte', description: '', color: '#112233', memberIds: [], archived: false };
    const ok = await call(base, `/api/v1/projects/${SITE}`, {
      method: 'PATCH',
      token,
      body: { ...project, version: 1 },
    });
    assert.equal(ok.json.version, 2);
    const stale = await call(base, `/api/v1/projects/${SITE}`, {
      method: 'PATCH',
      token,
      body: { ...project, name: 'Autre', version: 1 },
    });
    assert.deepEqual([stale.status, stale.json.message], [409, 'Ce projet a changé. Actualisez.']);
    const asText = await call(base, `/api/v1/projects/${SITE}`, {
      method: 'PATCH',
      token,
      body: { ...project, name: 'Autre', version: '2' },
    });
    assert.equal(asText.status, 409, 'a version sent as text does not match');

    const created = await call(base, '/api/v1/time-entries', { method: 'POST', token, body: entry });
    const correction = {
      description: 'Relecture',
      version: 1,
      reason: 'Durée mal saisie',
      projectId: SITE,
      taskId: null,
      kind: 'duration',
      duration: '2h',
      workDate: '2025-03-10',
    };
    const corrected = await call(base, `/api/v1/time-entries/${created.json.id}`, {
      method: 'PATCH',
      token,
      body: correction,
    });
    assert.deepEqual([corrected.json.seconds, corrected.json.version], [7200, 2]);
    const again = await call(base, `/api/v1/time-entries/${created.json.id}`, {
      method: 'PATCH',
      token,
      body: correction,
    });
    assert.deepEqual([again.status, again.json.message], [409, 'Ce temps a changé. Actualisez avant de le corriger.']);
  });
});

describe('timer', () => {
  it('start, pause, resume and stop answer {timer, serverNow} and count only worked seconds', async () => {
    const token = await signIn(base);
    const act = (action, body) => call(base, `/api/v1/timer/${action}`, { method: 'POST', token, body });
    s.hooks.clock(T);
    const start = await act('start', { projectId: SITE, taskId: FIXTURE.site.tasks[0].id, description: 'Maquette' });
    assert.equal(start.json.serverNow, T);
    assert.equal(start.json.timer.state, 'running');
    assert.equal(start.json.timer.taskName, 'Maquettes');
    assert.deepEqual(start.json.timer.segments, [{ startedAt: T, endedAt: null }]);
    const busy = await act('start', { projectId: SITE, taskId: null, description: '' });
    assert.deepEqual([busy.status, busy.json.message], [409, 'Un chronomètre est déjà actif sur un de vos appareils.']);

    s.hooks.clock(T + 60);
    const paused = await act('pause', { version: 1 });
    assert.deepEqual(
      [paused.json.timer.state, paused.json.timer.seconds, paused.json.timer.version],
      ['paused', 60, 2],
    );
    const twice = await act('pause', { version: 2 });
    assert.deepEqual([twice.status, twice.json.message], [409, 'Le chronomètre a déjà changé d’état.']);
    const stale = await act('resume', { version: 1 });
    assert.deepEqual(
      [stale.status, stale.json.message],
      [409, 'Le chronomètre a changé sur un autre appareil. Actualisez.'],
    );

    s.hooks.clock(T + 100);
    const resumed = await act('resume', { version: 2 });
    assert.equal(resumed.json.timer.state, 'running');
    assert.equal((await call(base, '/api/v1/timer', { token })).json.timer.id, start.json.timer.id);

    s.hooks.clock(T + 130);
    const stopped = await act('stop', { version: 3 });
    assert.equal(stopped.json.timer, null);
    assert.deepEqual(
      [stopped.json.entry.state, stopped.json.entry.seconds, stopped.json.entry.version],
      ['finished', 90, 4],
    );
    assert.deepEqual(await call(base, '/api/v1/timer', { token }).then((r) => r.json), {
      timer: null,
      serverNow: T + 130,
    });
  });

  it('a timer stopped at zero seconds is dropped from the lists', async () => {
    const token = await signIn(base);
    s.hooks.clock(T);
    await call(base, '/api/v1/timer/start', {
      method: 'POST',
      token,
      body: { projectId: SITE, taskId: null, description: '' },
    });
    const stopped = await call(base, '/api/v1/timer/stop', { method: 'POST', token, body: { version: 1 } });
    assert.equal(stopped.json.entry.state, 'deleted');
    assert.equal((await call(base, '/api/v1/time-entries?memberId=me', { token })).json.total, 0);
  });

  it('refuses projects that are archived or not assigned to a contributor', async () => {
    const camille = await signIn(base, FIXTURE.camille.email);
    const r = await call(base, '/api/v1/timer/start', {
      method: 'POST',
      token: camille,
      body: { projectId: SUPPORT, taskId: null, description: '' },
    });
    assert.deepEqual([r.status, r.json.message], [403, 'Ce projet ne vous est pas affecté.']);
    const archivedTask = await call(base, '/api/v1/timer/start', {
      method: 'POST',
      token: await signIn(base),
      body: { projectId: SUPPORT, taskId: FIXTURE.support.tasks[1].id, description: '' },
    });
    assert.deepEqual([archivedTask.status, archivedTask.json.message], [400, 'Tâche introuvable ou archivée.']);
  });

  it('an administrator stops another member’s timer with a reason, and it is audited', async () => {
    const alice = await signIn(base);
    const camille = await signIn(base, FIXTURE.camille.email);
    s.hooks.clock(T);
    await call(base, '/api/v1/timer/start', {
      method: 'POST',
      token: camille,
      body: { projectId: SITE, taskId: null, description: '' },
    });
    const looked = await call(base, `/api/v1/members/${FIXTURE.camille.id}/timer`, { token: alice });
    assert.equal(looked.json.timer.state, 'running');
    s.hooks.clock(T + 600);
    const short = await call(base, `/api/v1/members/${FIXTURE.camille.id}/timer/stop`, {
      method: 'POST',
      token: alice,
      body: { version: 1, reason: 'oups' },
    });
    assert.deepEqual([short.status, short.json.message], [400, 'Expliquez la correction (au moins 5 caractères).']);
    const ok = await call(base, `/api/v1/members/${FIXTURE.camille.id}/timer/stop`, {
      method: 'POST',
      token: alice,
      body: { version: 1, reason: 'Oubli en fin de journée' },
    });
    assert.equal(ok.json.entry.seconds, 600);
    const audit = await call(base, '/api/v1/audit', { token: alice });
    assert.equal(audit.json[0].action, 'timer.admin_resolve');
    assert.equal(audit.json[0].actorName, 'Alice Martin');
    assert.equal(JSON.parse(audit.json[0].detail).reason, 'Oubli en fin de journée');
  });
});

describe('time entries and reports', () => {
  it('lists a month in the workspace’s zone, 50 at a time, newest first', async () => {
    s.hooks.clock(T);
    const token = await signIn(base);
    // 2025-02-28 23:30 in Paris is still February there, March in UTC+2.
    const crossing = await call(base, '/api/v1/time-entries', {
      method: 'POST',
      token,
      body: {
        description: 'Nuit',
        projectId: SITE,
        taskId: null,
        kind: 'interval',
        startedAt: '2025-02-28T23:30:00+01:00',
        endedAt: '2025-03-01T00:30:00+01:00',
        allowOverlap: false,
      },
    });
    assert.equal(crossing.status, 201, crossing.text);
    assert.equal(crossing.json.seconds, 3600);
    s.hooks.seed({
      entries: Array.from({ length: 50 }, (_, i) => ({
        memberId: FIXTURE.alice.id,
        projectId: SITE,
        kind: 'duration',
        workDate: '2025-03-02',
        seconds: 60,
        description: `n${i}`,
      })),
    });
    const feb = await call(base, '/api/v1/time-entries?month=2025-02&memberId=me&offset=0', { token });
    assert.deepEqual(
      feb.json.items.map((e) => e.id),
      [crossing.json.id],
    );
    const march = await call(base, '/api/v1/time-entries?month=2025-03&memberId=me&offset=0', { token });
    assert.equal(march.json.total, 50);
    assert.equal(march.json.items.length, 50);
    assert.equal(march.json.items[0].description, 'n49');
    const page2 = await call(base, '/api/v1/time-entries?month=2025-03&memberId=me&offset=49', { token });
    assert.deepEqual(
      page2.json.items.map((e) => e.description),
      ['n0'],
    );
    assert.equal(page2.json.serverNow, T);

    // The report counts the part of the interval inside March, in Paris time.
    const report = await call(base, `/api/v1/reports/monthly?month=2025-03&memberIds=${FIXTURE.alice.id}`, { token });
    assert.equal(report.json.entries.find((e) => e.id === crossing.json.id).reportSeconds, 1800);
    assert.equal(report.json.totalSeconds, 50 * 60 + 1800);
    assert.deepEqual(
      report.json.members.map((m) => [m.name, m.seconds]),
      [['Alice Martin', 50 * 60 + 1800]],
    );
    assert.deepEqual(
      report.json.projects.map((p) => [p.name, p.seconds]),
      [['Refonte du site', 50 * 60 + 1800]],
    );
  });

  it('refuses manual entries the way the client’s own rules do', async () => {
    s.hooks.clock(T);
    const token = await signIn(base);
    const interval = (startedAt, endedAt, extra = {}) => ({
      description: '',
      projectId: SITE,
      taskId: null,
      kind: 'interval',
      startedAt,
      endedAt,
      ...extra,
    });
    const duration = (d, workDate = '2025-03-31') => ({
      description: '',
      projectId: SITE,
      taskId: null,
      kind: 'duration',
      duration: d,
      workDate,
    });
    await call(base, '/api/v1/time-entries', {
      method: 'POST',
      token,
      body: interval('2025-03-10T08:00:00Z', '2025-03-10T09:00:00Z'),
    });
    const cases = [
      [duration('24h01'), 400, 'La durée est limitée à 24 h par saisie.'],
      [duration('90'), 400, 'Précisez une durée comme 1h30, 01:30, 90 min ou 1,5 h.'],
      [duration('0,01 h'), 400, 'La durée doit être exprimable en minutes entières.'],
      [duration('1h', '2025-02-30'), 400, 'Date invalide.'],
      [interval('2025-03-10T08:30:00', '2025-03-10T09:30:00Z'), 400, 'Précisez un horodatage ISO avec son fuseau.'],
      [
        interval('2025-03-31T23:00:00Z', '2025-04-01T00:00:01Z'),
        400,
        'L’intervalle doit être positif et entièrement passé.',
      ],
      [
        interval('2025-03-10T08:30:00Z', '2025-03-10T09:30:00Z'),
        409,
        'Ce temps chevauche un autre intervalle. Confirmez le chevauchement.',
      ],
      [{ ...duration('1h'), projectId: 'nope' }, 404, 'Projet introuvable.'],
    ];
    for (const [body, status, message] of cases) {
      const r = await call(base, '/api/v1/time-entries', { method: 'POST', token, body });
      assert.deepEqual([r.status, r.json.message], [status, message], JSON.stringify(body));
    }
    for (const body of [
      duration('24h'),
      duration('1,5 h'),
      interval('2025-03-10T09:00:00Z', '2025-03-10T10:00:00Z'),
      interval('2025-03-10T08:30:00Z', '2025-03-10T09:30:00Z', { allowOverlap: true }),
    ]) {
      const r = await call(base, '/api/v1/time-entries', { method: 'POST', token, body });
      assert.equal(r.status, 201, `${JSON.stringify(body)}: ${r.text}`);
    }
  });

  it('corrections and deletions need a reason and keep the old value in the audit log', async () => {
    s.hooks.clock(T);
    const token = await signIn(base);
    const created = await call(base, '/api/v1/time-entries', {
      method: 'POST',
      token,
      body: {
        description: 'Avant',
        projectId: SITE,
        taskId: null,
        kind: 'duration',
        duration: '1h',
        workDate: '2025-03-03',
      },
    });
    const id = created.json.id;
    const short = await call(base, `/api/v1/time-entries/${id}/description`, {
      method: 'PATCH',
      token,
      body: { description: 'Après', version: 1, reason: ' ab  ' },
    });
    assert.deepEqual([short.status, short.json.message], [400, 'Expliquez la correction (au moins 5 caractères).']);
    const described = await call(base, `/api/v1/time-entries/${id}/description`, {
      method: 'PATCH',
      token,
      body: { description: 'Après', version: 1, reason: 'Précision' },
    });
    assert.deepEqual([described.json.description, described.json.version], ['Après', 2]);
    const removed = await call(base, `/api/v1/time-entries/${id}`, {
      method: 'DELETE',
      token,
      body: { version: 2, reason: 'Doublon du lundi' },
    });
    assert.equal(removed.json.state, 'deleted');
    assert.equal((await call(base, '/api/v1/time-entries?month=2025-03&memberId=me', { token })).json.total, 0);
    const audit = (await call(base, '/api/v1/audit', { token })).json;
    assert.deepEqual(
      audit.slice(0, 2).map((a) => a.action),
      ['time.delete', 'time.description'],
    );
    assert.equal(JSON.parse(audit[1].detail).before.description, 'Avant');
  });

  it('keeps each role to what it may see', async () => {
    const camille = await signIn(base, FIXTURE.camille.email);
    const marc = await signIn(base, FIXTURE.marc.email);
    const cases = [
      [camille, 'GET', '/api/v1/members', 403],
      [camille, 'GET', `/api/v1/time-entries?memberId=${FIXTURE.alice.id}`, 403],
      [camille, 'GET', `/api/v1/reports/monthly?month=2025-03&memberIds=${FIXTURE.alice.id}`, 403],
      [camille, 'POST', '/api/v1/projects', 403],
      [marc, 'GET', '/api/v1/members', 200],
      [marc, 'GET', `/api/v1/time-entries?memberId=${FIXTURE.alice.id}`, 200],
      [marc, 'POST', '/api/v1/exports', 403],
      [marc, 'GET', '/api/v1/audit', 403],
      [marc, 'GET', '/api/v1/workspace/export', 403],
    ];
    for (const [token, method, path, status] of cases) {
      const r = await call(base, path, {
        method,
        token,
        body: method === 'GET' ? undefined : { name: 'X', month: '2025-03', format: 'csv' },
      });
      assert.equal(r.status, status, `${method} ${path}`);
      if (status === 403) assert.equal(r.json.message, 'Vous n’avez pas les droits nécessaires.');
    }
    assert.deepEqual(
      (await call(base, '/api/v1/projects', { token: camille })).json.map((p) => p.id),
      [SITE],
    );
  });
});

describe('synchronisation routes', () => {
  const segment = (startedAt, endedAt = null) => ({ startedAt, endedAt });

  it('/sync/time-entry creates, updates against baseVersion, recognises repeats and refuses stale versions', async () => {
    s.hooks.clock(T);
    const token = await signIn(base);
    const id = '11111111-2222-4333-8444-555555555555';
    const upload = (mutationId, baseVersion, entry) =>
      call(base, '/api/v1/sync/time-entry', {
        method: 'POST',
        token,
        key: mutationId,
        body: {
          mutationId,
          baseVersion,
          entry: { id, projectId: SITE, taskId: null, description: 'Hors ligne', ...entry },
        },
      });
    const created = await upload('m1', null, { state: 'running', segments: [segment(T - 100)] });
    assert.equal(created.status, 200, created.text);
    assert.deepEqual([created.json.entry.id, created.json.entry.version, created.json.entry.state], [id, 1, 'running']);
    assert.equal(created.json.serverNow, T);
    assert.equal((await call(base, '/api/v1/timer', { token })).json.timer.id, id);

    const repeat = await upload('m1-retry', null, { state: 'running', segments: [segment(T - 100)] });
    assert.deepEqual(repeat.json.entry, created.json.entry, 'a repeated upload answers the stored entry');

    const paused = await upload('m2', 1, { state: 'paused', segments: [segment(T - 100, T - 40)] });
    assert.deepEqual([paused.json.entry.version, paused.json.entry.seconds], [2, 60]);
    const stale = await upload('m3', 1, { state: 'finished', segments: [segment(T - 100, T - 40)] });
    assert.deepEqual(
      [stale.status, stale.json.message],
      [409, 'Ce temps a changé sur le serveur. Vos données locales sont conservées ; résolvez le conflit.'],
    );

    const other = await call(base, '/api/v1/sync/time-entry', {
      method: 'POST',
      token,
      body: {
        mutationId: 'm4',
        baseVersion: null,
        entry: {
          id: 'another',
          projectId: SITE,
          taskId: null,
          description: '',
          state: 'running',
          segments: [segment(T - 10)],
        },
      },
    });
    assert.deepEqual(
      [other.status, other.json.message],
      [409, 'Un autre chronomètre est actif sur le serveur. Terminez-le avant de synchroniser.'],
    );

    const future = await upload('m5', 2, { state: 'finished', segments: [segment(T - 100, T + 3600)] });
    assert.deepEqual(
      [future.status, future.json.message],
      [400, 'L’horloge locale est incohérente. Corrigez les dates avant de synchroniser.'],
    );
  });

  it('/sync/import stores a manual entry once per local id and refuses an unconfirmed overlap', async () => {
    s.hooks.clock(T);
    const token = await signIn(base);
    const send = (localId, input, key = localId) =>
      call(base, '/api/v1/sync/import', { method: 'POST', token, key, body: { localId, input } });
    const input = {
      projectId: SITE,
      taskId: null,
      description: 'Atelier',
      kind: 'duration',
      duration: '90 min',
      workDate: '2025-03-12',
      allowOverlap: false,
    };
    const first = await send('local-1', input);
    assert.equal(first.status, 200, first.text);
    assert.deepEqual(
      [first.json.seconds, first.json.workDate, first.json.kind, first.json.state],
      [5400, '2025-03-12', 'duration', 'finished'],
    );
    const again = await send('local-1', input, 'another-key');
    assert.equal(again.json.id, first.json.id);
    assert.equal((await call(base, '/api/v1/time-entries?month=2025-03&memberId=me', { token })).json.total, 1);

    const interval = {
      projectId: SITE,
      taskId: null,
      description: '',
      kind: 'interval',
      startedAt: '2025-03-12T08:00:00.000Z',
      endedAt: '2025-03-12T09:00:00.000Z',
      allowOverlap: false,
    };
    assert.equal((await send('local-2', interval)).status, 200);
    const clash = await send('local-3', {
      ...interval,
      startedAt: '2025-03-12T08:30:00.000Z',
      endedAt: '2025-03-12T09:30:00.000Z',
    });
    assert.deepEqual(
      [clash.status, clash.json.message],
      [409, 'Ce temps chevauche un temps du serveur. Vos données locales sont conservées.'],
    );
    const allowed = await send('local-3', {
      ...interval,
      startedAt: '2025-03-12T08:30:00.000Z',
      endedAt: '2025-03-12T09:30:00.000Z',
      allowOverlap: true,
    });
    assert.equal(allowed.status, 200);
  });
});

describe('events', () => {
  it('sends connected at once, then a change after any member’s write and after the change hook', async () => {
    const alice = await signIn(base);
    const camille = await signIn(base, FIXTURE.camille.email);
    const stream = await openRaw(`${base}/api/v1/events`, {
      authorization: `Bearer ${alice}`,
      accept: 'text/event-stream',
    });
    try {
      assert.equal(stream.status, 200);
      assert.match(stream.headers['content-type'], /^text\/event-stream/u);
      assert.equal(await stream.waitFor((t) => t.length > 0), 'event: connected\ndata: {}\n\n');
      await call(base, '/api/v1/timer/start', {
        method: 'POST',
        token: camille,
        body: { projectId: SITE, taskId: null, description: '' },
      });
      await stream.waitFor((t) => countBlocks(t, 'change') === 1);
      const block = stream.text().split('\n\n')[1];
      assert.match(block, /^event: change\ndata: \{.*"type":"timer".*\}$/u);
      // A refused change and a read send nothing; the hook does.
      await call(base, '/api/v1/timer/start', {
        method: 'POST',
        token: camille,
        body: { projectId: SITE, taskId: null, description: '' },
      });
      await call(base, '/api/v1/projects', { token: camille });
      assert.deepEqual(
        await fetch(`${base}/__standin/change`, { method: 'POST', body: '{"data":{"type":"test"}}' }).then((r) =>
          r.json(),
        ),
        { streams: 1 },
      );
      await stream.waitFor((t) => countBlocks(t, 'change') === 2);
      assert.match(stream.text(), /event: change\ndata: \{"type":"test"\}\n\n$/u);
    } finally {
      stream.close();
    }
  });

  it('ends the stream when its session ends, and refuses a bad token with 401', async () => {
    const token = await signIn(base);
    const stream = await openRaw(`${base}/api/v1/events`, { authorization: `Bearer ${token}` });
    await stream.waitFor((t) => t.includes('connected'));
    await call(base, '/api/v1/auth/logout', { method: 'POST', token, body: {} });
    await stream.done;
    const refused = await call(base, '/api/v1/events', { token });
    assert.deepEqual([refused.status, refused.json.message], [401, 'Session manquante ou expirée.']);
  });

  it('keeps the stream alive with comment lines', async () => {
    const quick = await startStandin({ pingMs: 30, seed: true });
    try {
      const token = await signIn(quick.url);
      const stream = await openRaw(`${quick.url}/api/v1/events`, { authorization: `Bearer ${token}` });
      const text = await stream.waitFor((t) => t.split(': ping\n\n').length >= 3);
      assert.ok(text.startsWith('event: connected\ndata: {}\n\n: ping\n\n'));
      stream.close();
    } finally {
      await quick.close();
    }
  });
});

describe('faults', () => {
  it('answers a canned status, body and headers, as often as asked, only where it matches', async () => {
    const token = await signIn(base);
    assert.deepEqual(
      await setFaults([
        {
          method: 'GET',
          path: '/api/v1/projects',
          status: 502,
          body: '<html>passerelle</html>',
          headers: { 'x-proxy': 'nginx' },
          times: 2,
        },
        { path: '/api/v1/time-entries*', status: 503 },
        { path: '/api/v1/notes', body: '' },
      ]),
      { count: 3 },
    );
    for (let i = 0; i < 2; i += 1) {
      const r = await call(base, '/api/v1/projects', { token });
      assert.deepEqual([r.status, r.text, r.headers.get('x-proxy')], [502, '<html>passerelle</html>', 'nginx']);
    }
    assert.equal((await call(base, '/api/v1/projects', { token })).status, 200, 'the rule is spent after two uses');
    assert.equal(
      (await call(base, '/api/v1/projects', { method: 'POST', token, body: {} })).status,
      400,
      'other methods pass',
    );
    const prefixed = await call(base, '/api/v1/time-entries?month=2025-03&memberId=me', { token });
    assert.deepEqual([prefixed.status, prefixed.json.message], [503, 'Erreur simulée du serveur.']);
    const empty = await call(base, '/api/v1/notes', { token });
    assert.deepEqual([empty.status, empty.text], [200, '']);
    assert.equal(s.hooks.state().faults.length, 2);
    await setFaults([]);
    assert.equal((await call(base, '/api/v1/notes', { token })).status, 200);
  });

  it('a canned answer applies nothing, and every request is still logged', async () => {
    const token = await signIn(base);
    await setFaults([{ path: '/api/v1/timer/start', status: 500, times: 1 }]);
    const r = await call(base, '/api/v1/timer/start', {
      method: 'POST',
      token,
      body: { projectId: SITE, taskId: null, description: 'x' },
    });
    assert.equal(r.status, 500);
    assert.equal((await call(base, '/api/v1/timer', { token })).json.timer, null);
    const logged = s.hooks.requests().find((e) => e.path === '/api/v1/timer/start');
    assert.deepEqual([logged.status, JSON.parse(logged.body).description], [500, 'x']);
  });

  it('holds back the head or the body', async () => {
    const token = await signIn(base);
    await setFaults([{ path: '/api/v1/me', delayHeadMs: 1500, times: 1 }]);
    await assert.rejects(
      fetch(`${base}/api/v1/me`, { headers: { authorization: `Bearer ${token}` }, signal: AbortSignal.timeout(150) }),
    );
    await setFaults([{ path: '/api/v1/projects', delayBodyMs: 400, times: 1 }]);
    const stream = await openRaw(`${base}/api/v1/projects`, { authorization: `Bearer ${token}` });
    assert.equal(stream.status, 200, 'the head arrives before the body');
    assert.equal(stream.text(), '');
    assert.equal(JSON.parse(await stream.done)[0].id, SITE);
  });

  it('breaks the connection in the middle of a body; the change was applied and the same key replays it', async () => {
    s.hooks.clock(T);
    const token = await signIn(base);
    await setFaults([{ path: '/api/v1/time-entries', method: 'POST', dropAfterBytes: 20, times: 1 }]);
    const body = {
      description: '',
      projectId: SITE,
      taskId: null,
      kind: 'duration',
      duration: '1h',
      workDate: '2025-03-03',
    };
    const raw = await fetch(`${base}/api/v1/time-entries`, {
      method: 'POST',
      headers: {
        authorization: `Bearer ${token}`,
        'idempotency-key': 'lost-answer',
        'content-type': 'application/json',
      },
      body: JSON.stringify(body),
    });
    assert.equal(raw.status, 201);
    await assert.rejects(raw.text());
    const retry = await call(base, '/api/v1/time-entries', { method: 'POST', token, key: 'lost-answer', body });
    assert.equal(retry.status, 201);
    assert.equal((await call(base, '/api/v1/time-entries?memberId=me', { token })).json.total, 1);
  });

  it('sends chunks as separate writes, and shapes the event stream', async () => {
    const token = await signIn(base);
    const auth = { authorization: `Bearer ${token}` };
    await setFaults([
      { path: '/api/v1/setup', chunks: ['{"requ', { text: 'ired":false}', pauseMs: 200 }], times: 1 },
      {
        path: '/api/v1/events',
        chunks: ['event: change\ndata: {}\n', { text: '\nevent: change\r\n\r\n', pauseMs: 50 }],
        closeStream: true,
        times: 1,
      },
      { path: '/api/v1/events', status: 503, times: 1 },
      { path: '/api/v1/events', dropAfterBytes: 10, times: 1 },
    ]);
    const setup = await openRaw(`${base}/api/v1/setup`);
    assert.equal(await setup.waitFor((t) => t.length > 0), '{"requ', 'the first chunk arrives alone');
    assert.equal(await setup.done, '{"required":false}');

    const shaped = await openRaw(`${base}/api/v1/events`, auth);
    assert.equal(await shaped.done, 'event: change\ndata: {}\n\nevent: change\r\n\r\n');
    const unavailable = await call(base, '/api/v1/events', { token });
    assert.equal(unavailable.status, 503);
    const cut = await openRaw(`${base}/api/v1/events`, auth);
    await assert.rejects(cut.done);
    assert.equal(cut.text(), 'event: con');
    const normal = await openRaw(`${base}/api/v1/events`, auth);
    assert.equal(await normal.waitFor((t) => t.length > 0), 'event: connected\ndata: {}\n\n');
    normal.close();
  });

  it('refuses malformed rules', async () => {
    const r = await fetch(`${base}/__standin/faults`, { method: 'POST', body: JSON.stringify([{ status: 500 }]) });
    assert.equal(r.status, 400);
  });
});

describe('downloads', () => {
  it('an export ticket names a file that its member can fetch', async () => {
    s.hooks.clock(T);
    const alice = await signIn(base);
    await call(base, '/api/v1/time-entries', {
      method: 'POST',
      token: alice,
      body: {
        description: '=1+1',
        projectId: SITE,
        taskId: null,
        kind: 'duration',
        duration: '2h',
        workDate: '2025-03-04',
      },
    });
    const formats = [
      ['csv', 'text/csv', (b) => b.toString('utf8').startsWith('\ufeff"entry_id";"member"')],
      ['pdf', 'application/pdf', (b) => b.subarray(0, 5).toString() === '%PDF-'],
      ['zip', 'application/zip', (b) => b.subarray(0, 2).toString() === 'PK'],
    ];
    for (const [format, type, check] of formats) {
      const ticket = await call(base, '/api/v1/exports', {
        method: 'POST',
        token: alice,
        body: { month: '2025-03', format, language: 'fr' },
      });
      assert.deepEqual(ticket.json.filename, `corvalen-2025-03.${format}`);
      assert.match(ticket.json.url, /^\/api\/v1\/exports\/[^/]+\/file$/u);
      const file = await fetch(base + ticket.json.url, { headers: { authorization: `Bearer ${alice}` } });
      assert.equal(file.status, 200);
      assert.ok(file.headers.get('content-type').startsWith(type));
      assert.ok(check(Buffer.from(await file.arrayBuffer())), format);
      if (format === 'csv') {
        const again = await fetch(base + ticket.json.url, { headers: { authorization: `Bearer ${alice}` } }).then((r) =>
          r.text(),
        );
        assert.match(again, /"'=1\+1"/u, 'a formula is neutralised');
      }
    }
    const ticket = await call(base, '/api/v1/exports', {
      method: 'POST',
      token: alice,
      body: { month: '2025-03', format: 'csv', language: 'fr' },
    });
    const marc = await signIn(base, FIXTURE.marc.email);
    const other = await call(base, ticket.json.url, { token: marc });
    assert.deepEqual([other.status, other.json.message], [404, 'Export introuvable ou expiré.']);
  });

  it('the workspace export is a JSON file named corvalen-espace.json; refusals are JSON messages', async () => {
    const alice = await signIn(base);
    const r = await call(base, '/api/v1/workspace/export', { token: alice });
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('content-disposition'), 'attachment; filename="corvalen-espace.json"');
    assert.equal(r.json.workspace.name, 'Atelier Nord');
    assert.ok(r.json.members.every((m) => !('passwordHash' in m)));
    await call(base, '/api/v1/timer/start', {
      method: 'POST',
      token: alice,
      body: { projectId: SITE, taskId: null, description: '' },
    });
    const busy = await call(base, '/api/v1/workspace/export', { token: alice });
    assert.deepEqual([busy.status, busy.json.message], [409, 'Terminez les chronomètres actifs avant l’export.']);
  });

  it('the file hook serves a chosen size or text, behind the session like any API path', async () => {
    const token = await signIn(base);
    const size = 3 * 65536 + 7;
    await fetch(`${base}/__standin/file`, {
      method: 'POST',
      body: JSON.stringify({
        path: '/api/v1/exports/big/file',
        size,
        contentType: 'application/zip',
        filename: 'gros.zip',
      }),
    });
    s.hooks.file({ path: '/api/v1/exports/small/file', text: 'a;b\r\n', contentType: 'text/csv' });
    assert.equal((await call(base, '/api/v1/exports/big/file')).status, 401);
    const big = await fetch(`${base}/api/v1/exports/big/file`, { headers: { authorization: `Bearer ${token}` } });
    assert.equal(big.headers.get('content-length'), String(size));
    assert.equal(big.headers.get('content-disposition'), 'attachment; filename="gros.zip"');
    const bytes = Buffer.from(await big.arrayBuffer());
    assert.equal(bytes.length, size);
    assert.equal(bytes[65536 + 300], 300 & 0xff);
    assert.equal((await call(base, '/api/v1/exports/small/file', { token })).text, 'a;b\r\n');
    await setFaults([{ path: '/api/v1/exports/big/file', dropAfterBytes: 70000, times: 1 }]);
    const dropped = await fetch(`${base}/api/v1/exports/big/file`, { headers: { authorization: `Bearer ${token}` } });
    await assert.rejects(dropped.arrayBuffer());
  });
});

describe('hooks', () => {
  it('the clock hook fixes, moves and releases the server clock', async () => {
    const token = await signIn(base);
    const set = (body) =>
      fetch(`${base}/__standin/clock`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
    assert.deepEqual(await set({ now: T }), { now: T });
    assert.equal((await call(base, '/api/v1/me', { token })).json.serverNow, T);
    assert.deepEqual(await set({ advance: 30 }), { now: T + 30 });
    assert.equal((await call(base, '/api/v1/timer', { token })).json.serverNow, T + 30);
    const real = (await set({ now: null })).now;
    assert.ok(Math.abs(real - Date.now() / 1000) < 5);
    assert.equal((await fetch(`${base}/__standin/clock`, { method: 'POST', body: '{"now":"tomorrow"}' })).status, 400);
  });

  it('the request log keeps what the client sent, with the bearer hidden unless asked', async () => {
    const token = await signIn(base);
    await fetch(`${base}/__standin/requests`, { method: 'DELETE' });
    await call(base, '/api/v1/projects?x=1', {
      method: 'POST',
      token,
      key: 'K-1',
      body: { name: 'Été' },
      headers: { 'X-Custom': 'Oui' },
    });
    const [entry] = await fetch(`${base}/__standin/requests`).then((r) => r.json());
    assert.equal(entry.method, 'POST');
    assert.equal(entry.path, '/api/v1/projects?x=1');
    assert.equal(entry.headers.authorization, 'Bearer <redacted>');
    assert.equal(entry.headers['idempotency-key'], 'K-1');
    assert.equal(entry.headers['x-custom'], 'Oui');
    assert.equal(entry.body, '{"name":"Été"}');
    assert.equal(typeof entry.time, 'number');
    const [raw] = await fetch(`${base}/__standin/requests?raw=1`).then((r) => r.json());
    assert.equal(raw.headers.authorization, `Bearer ${token}`);
  });

  it('reset empties the state, seed adds records, expire ends sessions', async () => {
    const token = await signIn(base);
    const reset = await fetch(`${base}/__standin/reset`, { method: 'POST', body: '{}' }).then((r) => r.json());
    assert.deepEqual(reset, { ok: true });
    assert.equal((await call(base, '/api/v1/me', { token })).status, 401);
    assert.deepEqual((await call(base, '/api/v1/setup')).json, { required: true });
    const added = await fetch(`${base}/__standin/seed`, {
      method: 'POST',
      body: JSON.stringify({
        workspace: { name: 'Essai', timezone: 'UTC' },
        members: [{ name: 'Zoé', email: 'zoe@example.test', role: 'admin', password: 'mot de passe de Zoé' }],
        projects: [{ name: 'P', memberIds: ['zoe@example.test'], tasks: ['T'] }],
      }),
    }).then((r) => r.json());
    assert.equal(added.projects[0].tasks[0].name, 'T');
    assert.equal(added.projects[0].memberIds[0], added.members[0].id);
    const zoe = await call(base, '/api/v1/auth/login', {
      method: 'POST',
      body: { email: 'zoe@example.test', password: 'mot de passe de Zoé', native: true },
    });
    assert.equal(zoe.json.workspace.timezone, 'UTC');
    assert.deepEqual(await fetch(`${base}/__standin/expire`, { method: 'POST', body: '{}' }).then((r) => r.json()), {
      revoked: 1,
    });
    assert.equal((await call(base, '/api/v1/me', { token: zoe.json.token })).status, 401);
  });
});

describe('transport', () => {
  it('serves HTTPS when given a key and a certificate', async (t) => {
    const dir = mkdtempSync(join(tmpdir(), 'standin-tls-'));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    try {
      execFileSync(
        'openssl',
        [
          'req',
          '-x509',
          '-newkey',
          'ec',
          '-pkeyopt',
          'ec_paramgen_curve:prime256v1',
          '-nodes',
          '-keyout',
          join(dir, 'key.pem'),
          '-out',
          join(dir, 'cert.pem'),
          '-days',
          '1',
          '-subj',
          '/CN=127.0.0.1',
          '-addext',
          'subjectAltName=IP:127.0.0.1',
        ],
        { stdio: 'ignore' },
      );
    } catch {
      t.skip('openssl is not available');
      return;
    }
    const cert = readFileSync(join(dir, 'cert.pem'));
    const secure = await startStandin({ tls: { key: readFileSync(join(dir, 'key.pem')), cert }, seed: true });
    try {
      assert.match(secure.url, /^https:\/\/127\.0\.0\.1:\d+$/u);
      const r = await openRaw(`${secure.url}/api/v1/setup`, {}, { ca: cert });
      assert.equal(await r.done, '{"required":false}');
      await assert.rejects(
        openRaw(`${secure.url}/api/v1/setup`),
        'an unknown certificate is refused by a checking client',
      );
    } finally {
      await secure.close();
    }
  });

  /** Starts the stand-in from the command line; answers the process and the line it printed first. */
  async function fromCommandLine(args, env = {}) {
    const script = fileURLToPath(new URL('./server.mjs', import.meta.url));
    const child = spawn(process.execPath, [script, '--port', '0', ...args], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, ...env },
    });
    const line = await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (d) => {
        out += d;
        if (out.includes('\n')) resolve(out);
      });
      child.on('exit', (code) => reject(new Error(`exited with ${code}`)));
    }).catch((error) => {
      child.kill('SIGTERM');
      throw error;
    });
    return { child, line };
  }

  it('runs from the command line and prints one line with its address', async () => {
    const { child, line } = await fromCommandLine(['--seed']);
    try {
      assert.match(line, /^listening http:\/\/127\.0\.0\.1:\d+\n$/u);
      const url = line.trim().split(' ')[1];
      assert.equal(
        (
          await call(url, '/api/v1/auth/login', {
            method: 'POST',
            body: { email: FIXTURE.alice.email, password: PASSWORD, native: true },
          })
        ).status,
        200,
      );
    } finally {
      child.kill('SIGTERM');
    }
  });

  // Strict keys from the start: the option, the command line's flag, or the
  // environment variable; reset keeps the mode unless it names one.
  it('starts with strict keys when asked, by option, flag or environment', async () => {
    const strict = await startStandin({ strictKeys: true });
    try {
      assert.equal(strict.hooks.state().strictKeys, true);
      strict.hooks.reset({ seed: true });
      assert.equal(strict.hooks.state().strictKeys, true);
    } finally {
      await strict.close();
    }
    const launches = [
      { args: ['--strict-keys'], env: {}, strictKeys: true },
      { args: [], env: { CORVALEN_STANDIN_STRICT_KEYS: '1' }, strictKeys: true },
      { args: [], env: { CORVALEN_STANDIN_STRICT_KEYS: '0' }, strictKeys: false },
    ];
    for (const { args, env, strictKeys } of launches) {
      const { child, line } = await fromCommandLine(args, env);
      try {
        const url = line.trim().split(' ')[1];
        const state = await (await fetch(`${url}/__standin/state`)).json();
        assert.equal(state.strictKeys, strictKeys, JSON.stringify({ args, env }));
      } finally {
        child.kill('SIGTERM');
      }
    }
  });

  it('serves a static folder beside the API, and nothing outside it', async (t) => {
    const dir = mkdtempSync(join(tmpdir(), 'standin-static-'));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    mkdirSync(join(dir, 'dist', 'assets'), { recursive: true });
    writeFileSync(join(dir, 'dist', 'index.html'), '<!doctype html><title>Corvalen</title>');
    writeFileSync(join(dir, 'dist', 'assets', 'app.js'), 'export {};');
    writeFileSync(join(dir, 'secret.txt'), 'outside');
    const site = await startStandin({ staticDir: join(dir, 'dist'), seed: true });
    try {
      const page = await fetch(`${site.url}/`);
      assert.deepEqual(
        [page.status, page.headers.get('content-type'), await page.text()],
        [200, 'text/html; charset=utf-8', '<!doctype html><title>Corvalen</title>'],
      );
      assert.equal(
        (await fetch(`${site.url}/assets/app.js`)).headers.get('content-type'),
        'text/javascript; charset=utf-8',
      );
      for (const path of ['/%2e%2e/secret.txt', '/..%2fsecret.txt', '/assets']) {
        const r = await openRaw(`${site.url}${path}`);
        assert.equal(r.status, 404, path);
        await r.done;
      }
      assert.equal((await call(site.url, '/api/v1/setup')).status, 200);
    } finally {
      await site.close();
    }
  });

  it('reuses one connection for several requests', async () => {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    const sockets = new Set();
    for (let i = 0; i < 3; i += 1) {
      await new Promise((resolve, reject) => {
        http
          .get(`${base}/api/v1/setup`, { agent }, (res) => {
            sockets.add(res.socket);
            res.resume();
            res.on('end', resolve);
          })
          .on('error', reject);
      });
    }
    agent.destroy();
    assert.equal(sockets.size, 1);
  });
});
