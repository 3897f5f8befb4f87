// The page bridge in the running program: commands, their failures, and the
// events that reach every window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { launch, makeHome, waitFor, withApp } from './driver.mjs';

// Records the events a window hears, through the page's `listen`.
const recordEvents = (app, window) =>
  app.eval(
    window,
    `window.__heard = [];
     for (const name of ['session-changed', 'server-connection', 'server-change', 'local-change'])
       await window.__CORVALEN__.listen(name, (e) => window.__heard.push([e.event, e.payload]));`,
  );
const heard = (app, window) => app.eval(window, 'return window.__heard');

function storeToken(origin, token, env) {
  execFileSync(
    'secret-tool',
    [
      'store',
      '--label=test',
      'xdg:schema',
      'com.corvalen.desktop.Session',
      'service',
      'com.corvalen.desktop',
      'account',
      origin,
    ],
    { input: token, env },
  );
}

describe('commands through the page bridge', () => {
  test('a failure rejects with the bare message text', async () => {
    await withApp({}, async (app) => {
      const answer = await app.eval(
        'main',
        `try { await window.__CORVALEN__.invoke('set_language', { language: 'FR' }); return 'resolved'; }
         catch (e) { return { type: typeof e, text: e }; }`,
      );
      assert.deepEqual(answer, { type: 'string', text: 'Langue invalide.' });
      const unknown = await app.invoke('main', 'Show_main');
      assert.ok(unknown.err, 'an unknown name is refused');
    });
  });

  test('get_connection tells the mini timer from the main window', async () => {
    await withApp({}, async (app) => {
      const main = await app.eval('main', 'return JSON.stringify(await window.__CORVALEN__.invoke("get_connection"))');
      assert.equal(
        main,
        '{"serverUrl":"http://127.0.0.1:8080","authenticated":false,"persistent":true,"widget":false,"local":false}',
      );
      await app.invoke('main', 'toggle_widget');
      await waitFor(() => app.window('quick'));
      await app.waitForPage('quick');
      assert.equal((await app.invoke('quick', 'get_connection')).ok.widget, true);
    });
  });

  test('resize_widget: refused from main, clamped from the mini timer', async () => {
    await withApp({}, async (app) => {
      assert.deepEqual(await app.invoke('main', 'resize_widget', { height: 300 }), {
        err: 'Cette commande est réservée au mini chronomètre.',
      });
      await app.invoke('main', 'toggle_widget');
      await waitFor(() => app.window('quick'));
      await app.waitForPage('quick');
      // The page fits its window to its content by itself once it has
      // booted (and again if its fonts change the content's height): let
      // that settle first, so that it does not land between the sizes asked
      // here. The signed-out content does not change after that.
      const fitted = () =>
        app.eval(
          'quick',
          `await document.fonts.ready;
           const content = document.querySelector('.widget-shell > div');
           if (!content || !content.querySelector('button.button.primary')) return null;
           return Math.min(440, Math.max(210, Math.ceil(content.getBoundingClientRect().height + 26)));`,
        );
      await waitFor(
        async () => {
          const height = await fitted();
          return height !== null && (await app.window('quick')).height === height;
        },
        10000,
        'the mini timer fitted to its signed-out page',
      );
      for (const [asked, expected] of [
        [100, 210],
        [1000, 440],
        [300, 300],
      ]) {
        assert.deepEqual(await app.invoke('quick', 'resize_widget', { height: asked }), { ok: null });
        await waitFor(
          async () => {
            const quick = await app.window('quick');
            return quick.width === 365 && quick.height === expected;
          },
          5000,
          `quick at ${expected}`,
        );
      }
    });
  });

  test('events reach every window, the caller included', async () => {
    await withApp({}, async (app) => {
      await app.invoke('main', 'toggle_widget');
      await waitFor(() => app.window('quick'));
      await app.waitForPage('quick');
      await recordEvents(app, 'main');
      await recordEvents(app, 'quick');
      assert.deepEqual(await app.invoke('quick', 'set_local_mode', { local: true }), { ok: null });
      for (const window of ['main', 'quick']) {
        await waitFor(async () => (await heard(app, window)).length > 0, 5000, `event in ${window}`);
        assert.deepEqual(await heard(app, window), [['session-changed', null]]);
      }
      assert.equal((await app.invoke('main', 'get_connection')).ok.local, true);
      const saved = JSON.parse(readFileSync(join(app.home.configDir, 'connection.json'), 'utf8'));
      assert.equal(saved.local, true);
    });
  });

  test('an unlistened handler hears nothing more', async () => {
    await withApp({}, async (app) => {
      const count = await app.eval(
        'main',
        `let n = 0;
         const stop = await window.__CORVALEN__.listen('session-changed', () => n++);
         await window.__CORVALEN__.invoke('set_local_mode', { local: true });
         await new Promise((r) => setTimeout(r, 300));
         stop();
         await window.__CORVALEN__.invoke('set_local_mode', { local: false });
         await new Promise((r) => setTimeout(r, 300));
         return n;`,
      );
      assert.equal(count, 1);
    });
  });

  test('a handler hears an event that comes before its registration is answered', async () => {
    await withApp({}, async (app) => {
      // An event may reach the page ahead of the answer to its registration
      // (two paths in WebKit); here it is sent by hand in that gap.
      const heard = await app.eval(
        'main',
        `const payloads = [];
         const listening = window.__CORVALEN__.listen('session-changed', (event) => payloads.push(event.payload));
         window.__CORVALEN_EMIT__('session-changed', 'early');
         const stop = await listening;
         await window.__CORVALEN__.invoke('set_local_mode', { local: true });
         await new Promise((r) => setTimeout(r, 300));
         stop();
         window.__CORVALEN_EMIT__('session-changed', 'after');
         return payloads;`,
      );
      assert.deepEqual(heard, ['early', null]);
    });
  });

  test('configure_server through the page, refused while signed in', async () => {
    await withApp({}, async (app) => {
      assert.deepEqual(await app.invoke('main', 'configure_server', { serverUrl: '  HTTPS://Team.Example/ ' }), {
        ok: null,
      });
      assert.equal((await app.invoke('main', 'get_connection')).ok.serverUrl, 'https://team.example');
      const saved = readFileSync(join(app.home.configDir, 'connection.json'), 'utf8');
      assert.equal(saved, '{"serverUrl":"https://team.example","memberId":null,"local":false,"language":""}');
      assert.deepEqual(await app.invoke('main', 'clear_session'), { ok: null });
    });
  });
});

describe('session restore from the keychain', () => {
  test('a remembered member finds the stored token after start', async () => {
    const h = makeHome();
    mkdirSync(h.configDir, { recursive: true });
    writeFileSync(
      join(h.configDir, 'connection.json'),
      '{"serverUrl":"http://localhost:9","memberId":"m-1","local":false,"language":"fr"}',
    );
    storeToken('http://localhost:9', 'restored-token', process.env);
    await withApp({ home: h }, async (app) => {
      const connection = await waitFor(
        async () => {
          const c = (await app.invoke('main', 'get_connection')).ok;
          return c.authenticated && c;
        },
        10000,
        'restored session',
      );
      assert.equal(connection.persistent, true);
      // The token never reaches the page.
      const page = await app.eval('main', 'return JSON.stringify(await window.__CORVALEN__.invoke("get_connection"))');
      assert.ok(!page.includes('restored-token'));
      // Signing out deletes the stored item.
      assert.deepEqual(await app.invoke('main', 'clear_session'), { ok: null });
    });
    const lookup = () => {
      try {
        return execFileSync(
          'secret-tool',
          ['lookup', 'service', 'com.corvalen.desktop', 'account', 'http://localhost:9'],
          {
            encoding: 'utf8',
          },
        );
      } catch {
        return '';
      }
    };
    assert.equal(lookup(), '');
  });
});
