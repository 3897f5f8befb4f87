// A timer paused and then stopped while the server is away, in the real
// program: once the server is back, both changes reach it, and a server
// that checks its keys (a key that comes back with another body is refused)
// refuses none of the member's requests and holds the stop.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { launch, waitFor } from './driver.mjs';
import { fill, homeAt, pressButton, proxiedStandin, signIn, waitText } from './screens.mjs';

const server = proxiedStandin({ strictKeys: true });

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('a timer paused and stopped offline reaches a server with strict keys, which refuses nothing', async () => {
  const { standin, proxy, log, clearLog } = server;
  assert.equal(standin.hooks.state().strictKeys, true);
  const app = await launch({ home: homeAt(proxy.origin) });
  try {
    await app.waitForPage('main');
    await signIn(app);
    const alice = standin.hooks.store.members.find((member) => member.email === 'alice@example.test');
    const timers = () => standin.hooks.store.entries.filter((entry) => entry.memberId === alice.id);

    await fill(app, 'main', '#timer-project', 'Refonte du site');
    await pressButton(app, 'main', 'Démarrer');
    await waitFor(() => timers()[0]?.state === 'running', 20000, 'the timer running on the server');
    // Some seconds of work, so that the stop keeps the time.
    await sleep(2500);

    await proxy.down();
    await clearLog();
    await pressButton(app, 'main', 'Pause');
    await waitText(app, 'main', '.timer-panel .eyebrow', 'Chronomètre en pause');
    // The pause's upload fails without an answer: the program cannot know that it never arrived.
    await waitText(app, 'main', '.connection-status', /En attente d’envoi|Hors connexion/, 15000);
    await sleep(1500);
    await pressButton(app, 'main', 'Terminer');
    await waitText(app, 'main', '.timer-panel .eyebrow', 'Un projet, un peu de temps');
    assert.deepEqual(await log(), []);

    await proxy.up();
    await waitFor(() => timers()[0]?.state === 'finished', 60000, 'the stop on the server');
    await waitText(app, 'main', '.connection-status', 'Espace synchronisé', 20000);

    const requests = await log();
    const refused = requests.filter((request) => request.status >= 400);
    assert.deepEqual(
      refused.map((request) => `${request.method} ${request.path} → ${request.status}: ${request.body}`),
      [],
      'requests the server refused',
    );
    const bodies = new Map();
    for (const request of requests.filter((r) => r.method !== 'GET')) {
      const key = request.headers['idempotency-key'];
      assert.equal(bodies.get(key) ?? request.body, request.body, `the key ${key} went with one body`);
      bodies.set(key, request.body);
    }
    const uploads = requests.filter((request) => request.path === '/api/v1/sync/time-entry');
    assert.deepEqual(
      [...new Set(uploads.map((request) => JSON.parse(request.body).entry.state))],
      ['paused', 'finished'],
    );
    const [held] = timers();
    assert.equal(held.segments.length, 1);
    assert.ok(held.seconds >= 2, `${held.seconds} seconds kept`);
  } finally {
    await app.quit();
  }
});
