// The offline store through the running program's page bridge: revision
// compare-and-set, files beside connection.json, local-change in both windows.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { launch, makeHome, waitFor } from './driver.mjs';

const home = makeHome();

test('offline_read and offline_write through the page, with local-change in both windows', async () => {
  const app = await launch({ home });
  try {
    await app.waitForPage('main');
    await app.trayClick('quick');
    await waitFor(() => app.window('quick'));
    await app.waitForPage('quick');
    for (const window of ['main', 'quick'])
      await app.eval(
        window,
        `window.__local = 0; await window.__CORVALEN__.listen('local-change', () => window.__local++);`,
      );

    assert.deepEqual(await app.invoke('main', 'offline_read', { personal: true }), { ok: { revision: 0, data: null } });
    const document = { schema: 1, entries: [{ id: 'e1', seconds: 3600 }], offset: 0.25, b: 1, a: 2 };
    const written = await app.invoke('main', 'offline_write', {
      personal: true,
      revision: 0,
      data: document,
      notify: true,
    });
    assert.equal(written.ok.revision, 1);
    for (const window of ['main', 'quick'])
      await waitFor(
        async () => (await app.eval(window, 'return window.__local')) === 1,
        5000,
        `local-change in ${window}`,
      );

    // The other window reads what the first wrote, and a stale revision is refused.
    assert.deepEqual((await app.invoke('quick', 'offline_read', { personal: true })).ok, {
      revision: 1,
      data: document,
    });
    assert.deepEqual(
      await app.invoke('quick', 'offline_write', { personal: true, revision: 0, data: {}, notify: true }),
      {
        err: 'LOCAL_CONFLICT',
      },
    );
    // Without notify, nothing is announced.
    assert.equal(
      (await app.invoke('quick', 'offline_write', { personal: true, revision: 1, data: { x: 1 }, notify: false })).ok
        .revision,
      2,
    );

    // The file: canonical, owner-only, beside connection.json, previous copy kept.
    const name = `offline-${createHash('sha256').update('personal').digest('hex')}.json`;
    const file = join(home.configDir, name);
    assert.equal(readFileSync(file, 'utf8'), '{"revision":2,"data":{"x":1}}');
    assert.equal(statSync(file).mode & 0o777, 0o600);
    assert.equal(
      readFileSync(file.replace(/\.json$/, '.bak'), 'utf8'),
      '{"revision":1,"data":{"a":2,"b":1,"entries":[{"id":"e1","seconds":3600}],"offset":0.25,"schema":1}}',
    );
    assert.equal(existsSync(file.replace(/\.json$/, '.part')), false);

    // A team store needs a session.
    assert.deepEqual(await app.invoke('main', 'offline_read', { personal: false }), {
      err: 'Reconnectez-vous pour ouvrir cet espace d’équipe.',
    });
    await new Promise((r) => setTimeout(r, 300));
    for (const window of ['main', 'quick']) assert.equal(await app.eval(window, 'return window.__local'), 1);
  } finally {
    await app.quit();
  }
});
