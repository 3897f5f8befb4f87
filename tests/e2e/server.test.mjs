// The running program against the stand-in server, through the page bridge:
// sign-in with the token only in the keychain, live events in both windows,
// downloads through the save dialog, sign-out.
import assert from 'node:assert/strict';
import { readFileSync, existsSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { launch, makeHome, waitFor } from './driver.mjs';
import { keychainItem, seededStandin } from './screens.mjs';

let standin;

seededStandin((started) => {
  standin = started;
});

const recordEvents = (app, window) =>
  app.eval(
    window,
    `window.__heard = [];
     for (const name of ['session-changed', 'server-connection', 'server-change'])
       await window.__CORVALEN__.listen(name, (e) => window.__heard.push(e.event + ':' + JSON.stringify(e.payload)));`,
  );

async function apiRequest(app, window, path, method, body = null) {
  return app.invoke(window, 'api_request', {
    path,
    method,
    body: body === null ? null : JSON.stringify(body),
    idempotencyKey: crypto.randomUUID(),
  });
}

describe('signed in against the stand-in server', () => {
  test('sign-in keeps the token in the keychain only; events reach both windows; sign-out deletes it', async () => {
    const home = makeHome();
    const app = await launch({ home });
    try {
      await app.waitForPage('main');
      const origin = standin.url;
      assert.deepEqual(await app.invoke('main', 'configure_server', { serverUrl: origin }), { ok: null });

      await recordEvents(app, 'main');
      const signIn = await apiRequest(app, 'main', '/api/v1/auth/login', 'POST', {
        email: 'alice@example.test',
        password: 'correct horse battery',
        native: false,
      });
      assert.equal(signIn.ok.status, 200, JSON.stringify(signIn));
      const session = JSON.parse(signIn.ok.body);
      assert.equal(session.member.email, 'alice@example.test');
      assert.equal('token' in session, false);

      // The server saw "native": true whatever the page sent.
      const log = await (await fetch(`${origin}/__standin/requests`)).json();
      const login = log.find((r) => r.path === '/api/v1/auth/login');
      assert.equal(JSON.parse(login.body).native, true);

      // The token: in the keychain, never in the page, connection.json or any answer.
      const token = keychainItem(origin);
      assert.ok(token && token.length > 10);
      const connection = await app.invoke('main', 'get_connection');
      assert.deepEqual(connection.ok, {
        serverUrl: origin,
        authenticated: true,
        persistent: true,
        widget: false,
        local: false,
      });
      const saved = readFileSync(join(home.configDir, 'connection.json'), 'utf8');
      assert.equal(saved, `{"serverUrl":"${origin}","memberId":"${session.member.id}","local":false,"language":""}`);
      const me = await apiRequest(app, 'main', '/api/v1/me', 'GET');
      assert.equal(me.ok.status, 200);
      const pageSees = JSON.stringify([signIn, connection, me, await app.eval('main', 'return window.__heard')]);
      assert.ok(!pageSees.includes(token) && !saved.includes(token));

      // Live updates: one relay for both windows.
      await app.trayClick('quick');
      await waitFor(() => app.window('quick'));
      await app.waitForPage('quick');
      await recordEvents(app, 'quick');
      assert.deepEqual(await app.invoke('main', 'watch_events'), { ok: null });
      assert.deepEqual(await app.invoke('quick', 'watch_events'), { ok: null });
      // The main window's page has already started the relay when it signed
      // in (before the mini timer existed), so only main heard it connect.
      await waitFor(
        async () => (await app.eval('main', 'return window.__heard')).includes('server-connection:true'),
        5000,
        'connected in main',
      );
      await app.eval('main', 'window.__heard.length = 0');
      await app.eval('quick', 'window.__heard.length = 0');
      await fetch(`${origin}/__standin/change`, { method: 'POST', body: '{"data":{"kind":"test"}}' });
      for (const window of ['main', 'quick'])
        await waitFor(
          async () => (await app.eval(window, 'return window.__heard')).includes('server-change:null'),
          5000,
          `change in ${window}`,
        );
      const streams = (await (await fetch(`${origin}/__standin/requests`)).json()).filter(
        (r) => r.path === '/api/v1/events',
      );
      assert.equal(streams.length, 1, 'one event stream for both windows');
      assert.equal(streams[0].headers.authorization, 'Bearer <redacted>');

      // Sign-out: the session is forgotten and the keychain item deleted.
      const logout = await apiRequest(app, 'main', '/api/v1/auth/logout', 'POST', {});
      assert.equal(logout.ok.status, 200);
      assert.equal((await app.invoke('main', 'get_connection')).ok.authenticated, false);
      assert.equal(keychainItem(origin), null);
    } finally {
      await app.quit();
    }
  });

  test('a download goes through the save dialog to the chosen file', async () => {
    const home = makeHome();
    const app = await launch({ home });
    try {
      await app.waitForPage('main');
      await app.invoke('main', 'configure_server', { serverUrl: standin.url });
      const signIn = await apiRequest(app, 'main', '/api/v1/auth/login', 'POST', {
        email: 'alice@example.test',
        password: 'correct horse battery',
      });
      assert.equal(signIn.ok.status, 200);
      await fetch(`${standin.url}/__standin/file`, {
        method: 'POST',
        body: JSON.stringify({
          path: '/api/v1/exports/e2e/file',
          text: 'mois;heures\n2026-12;7,5\n',
          contentType: 'text/csv',
        }),
      });
      const target = join(home.dirs.HOME, 'rapport.csv');
      writeFileSync(target, 'old content');
      await app.answerSaveDialog(target);
      assert.deepEqual(
        await app.invoke('main', 'download_file', { path: '/api/v1/exports/e2e/file', filename: 'rapport.csv' }),
        { ok: null },
      );
      assert.equal(readFileSync(target, 'utf8'), 'mois;heures\n2026-12;7,5\n');
      assert.deepEqual(
        readdirSync(home.dirs.HOME).filter((name) => name.endsWith('.part')),
        [],
      );

      // Cancelling answers null and asks nothing of the server.
      await fetch(`${standin.url}/__standin/requests`, { method: 'DELETE' });
      await app.answerSaveDialog(null);
      assert.deepEqual(
        await app.invoke('main', 'download_file', { path: '/api/v1/exports/e2e/file', filename: 'x.csv' }),
        { ok: null },
      );
      const log = await (await fetch(`${standin.url}/__standin/requests`)).json();
      assert.equal(log.filter((r) => r.path.startsWith('/api/v1/exports')).length, 0);

      // A file the page already holds, signed in or not.
      const local = join(home.dirs.HOME, 'corvalen-copie-locale.json');
      await app.answerSaveDialog(local);
      assert.deepEqual(
        await app.invoke('main', 'save_local_file', {
          filename: 'corvalen-copie-locale.json',
          bytes: [...Buffer.from('{"a":1}')],
        }),
        { ok: null },
      );
      assert.equal(readFileSync(local, 'utf8'), '{"a":1}');
      assert.ok(existsSync(local));
      await app.invoke('main', 'clear_session');
    } finally {
      await app.quit();
    }
  });
});
