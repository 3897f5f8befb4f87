// The real program under Xvfb: start-up, windows, tray, shortcut, the page's
// policy and the built-in operations.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { launch, makeHome, runProgram, waitFor, withApp } from './driver.mjs';

const modeOf = (path) => statSync(path).mode & 0o777;

describe('start-up', () => {
  test('the configuration directory is owner-only at every start', async () => {
    const h = makeHome();
    await withApp({ home: h }, async () => {
      assert.equal(modeOf(h.configDir), 0o700);
      assert.equal(existsSync(join(h.configDir, 'connection.json')), false);
    });
    chmodSync(h.configDir, 0o755);
    await withApp({ home: h }, async () => assert.equal(modeOf(h.configDir), 0o700));
  });

  test('a second launch ends with 0 and brings the running main window back', async () => {
    await withApp({}, async (app) => {
      await app.close('main');
      assert.equal((await app.window('main')).visible, false);
      const second = runProgram(app.home);
      assert.equal(second.code, 0, second.stderr);
      await waitFor(async () => (await app.window('main')).visible, 5000, 'main shown again');
      assert.equal((await app.windows()).length, 1);
    });
  });

  test('the tray quit item ends the program with 0 at once', async () => {
    const app = await launch({});
    await app.waitForPage('main');
    app.trayClick('quit').catch(() => {});
    const { code } = await app.exited;
    assert.equal(code, 0);
  });
});

describe('main window', () => {
  test('opens as configured on the embedded page', async () => {
    await withApp({}, async (app) => {
      const main = await app.window('main');
      assert.deepEqual(
        {
          title: main.title,
          width: main.width,
          height: main.height,
          decorated: main.decorated,
          resizable: main.resizable,
        },
        { title: 'Corvalen', width: 1280, height: 860, decorated: true, resizable: true },
      );
      assert.equal(await app.eval('main', 'return location.href'), 'corvalen://localhost/index.html');
      assert.equal(
        await app.eval('main', "return document.documentElement.lang.length > 0 && !!document.querySelector('#root')"),
        true,
      );
      // The window title stays the product name whatever the page calls itself.
      await app.eval('main', "document.title = 'Autre titre'");
      assert.equal((await app.window('main')).title, 'Corvalen');
    });
  });

  test('the window never leaves the embedded client: no other page, no new window', async () => {
    await withApp({}, async (app) => {
      const opened = await app.eval(
        'main',
        `const link = document.createElement('a');
         link.href = 'https://example.com/';
         document.body.append(link);
         link.click();
         location.href = 'file:///etc/hostname';
         const popup = window.open('corvalen://localhost/index.html');
         await new Promise((r) => setTimeout(r, 500));
         return popup === null;`,
      );
      assert.equal(opened, true);
      assert.equal(await app.eval('main', 'return location.href'), 'corvalen://localhost/index.html');
      assert.deepEqual(
        (await app.windows()).map((w) => w.label),
        ['main'],
      );
    });
  });

  test('closing it only hides it; the tray brings it back', async () => {
    await withApp({}, async (app) => {
      await app.close('main');
      assert.equal((await app.window('main')).visible, false);
      assert.equal(app.child.exitCode, null);
      await app.trayClick('open');
      assert.equal((await app.window('main')).visible, true);
    });
  });

  test('local storage survives a restart', async () => {
    const h = makeHome();
    await withApp({ home: h }, (app) => app.eval('main', "localStorage.setItem('corvalen-language', 'de')"));
    await withApp({ home: h }, async (app) =>
      assert.equal(await app.eval('main', "return localStorage.getItem('corvalen-language')"), 'de'),
    );
  });
});

describe('the page and its policy', () => {
  test('files come from the embedded table only; unknown keys are not found', async () => {
    await withApp({}, async (app) => {
      const answer = await app.eval(
        'main',
        `const own = await fetch('./favicon.svg');
         const missing = await fetch('./no-such-file.js');
         return { own: own.status, type: own.headers.get('content-type'), missing: missing.status,
                  policy: own.headers.get('content-security-policy') };`,
      );
      assert.equal(answer.own, 200);
      assert.equal(answer.type, 'image/svg+xml');
      assert.equal(answer.missing, 404);
      assert.match(
        answer.policy,
        /^default-src 'self'; img-src 'self' asset: corvalen:; style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+; connect-src 'self' ipc: corvalen:$/,
      );
    });
  });

  test('inline scripts and requests to other origins are refused', async () => {
    const server = createServer((req, res) => res.end('reached'));
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    let hits = 0;
    server.on('request', () => hits++);
    try {
      await withApp({}, async (app) => {
        const answer = await app.eval(
          'main',
          `const violations = [];
           document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
           window.__inline = false;
           const script = document.createElement('script');
           script.textContent = 'window.__inline = true';
           document.head.append(script);
           let fetched = 'refused';
           try { await fetch('http://127.0.0.1:${server.address().port}/'); fetched = 'reached'; } catch {}
           await new Promise((r) => setTimeout(r, 200));
           return { inline: window.__inline, fetched, violations };`,
        );
        assert.equal(answer.inline, false);
        assert.equal(answer.fetched, 'refused');
        assert.ok(
          answer.violations.some((d) => d.startsWith('script-src')),
          JSON.stringify(answer.violations),
        );
        assert.ok(
          answer.violations.some((d) => d.startsWith('connect-src')),
          JSON.stringify(answer.violations),
        );
      });
      assert.equal(hits, 0);
    } finally {
      server.close();
    }
  });

  test('built-in operations: only the implemented ones are allowed', async () => {
    await withApp({}, async (app) => {
      assert.deepEqual(await app.invoke('main', 'window:title'), { ok: 'Corvalen' });
      assert.deepEqual(await app.invoke('main', 'app:version'), { ok: '0.1.0' });
      assert.deepEqual(await app.invoke('main', 'event:listen', { event: 'local-change' }), { ok: null });
      assert.deepEqual(await app.invoke('main', 'window:set_size', { width: 10, height: 10 }), {
        err: 'Opération non autorisée : window:set_size',
      });
      assert.deepEqual(await app.invoke('main', 'window:close'), { err: 'Opération non autorisée : window:close' });
      // One table: an operation that is not implemented is not allowed either.
      assert.deepEqual(await app.invoke('main', 'menu:new'), { err: 'Opération non autorisée : menu:new' });
      assert.equal((await app.window('main')).width, 1280);
    });
  });
});

describe('mini timer, tray and shortcut', () => {
  test('three toggles: shown, removed, shown again with a fresh page', async () => {
    await withApp({}, async (app) => {
      await app.trayClick('quick');
      const quick = await waitFor(() => app.window('quick'), 5000, 'quick');
      assert.deepEqual(
        {
          title: quick.title,
          width: quick.width,
          decorated: quick.decorated,
          resizable: quick.resizable,
          top: quick.alwaysOnTop,
        },
        { title: 'Corvalen — Mini chrono', width: 365, decorated: false, resizable: false, top: true },
      );
      await app.waitForPage('quick');
      await app.eval('quick', 'window.__marker = 1');
      await app.trayClick('quick');
      await waitFor(async () => !(await app.window('quick')), 5000, 'quick removed');
      await app.trayClick('quick');
      await waitFor(() => app.window('quick'), 5000, 'quick again');
      await app.waitForPage('quick');
      assert.equal(await app.eval('quick', 'return window.__marker ?? null'), null);
    });
  });

  test('tray texts follow the remembered language and a change made in the page', async () => {
    const h = makeHome();
    mkdirSync(h.configDir, { recursive: true });
    writeFileSync(join(h.configDir, 'connection.json'), '{"serverUrl":"https://team.example","language":"de"}');
    await withApp({ home: h }, async (app) => {
      const german = await app.tray();
      assert.deepEqual(
        german.items.map((i) => i.text),
        ['Corvalen öffnen', 'Mini-Zeitmessung anzeigen / ausblenden', 'Beenden (Zeit bleibt erhalten)'],
      );
      assert.deepEqual(await app.invoke('main', 'set_language', { language: 'en' }), { ok: null });
      const english = await app.tray();
      assert.deepEqual(
        english.items.map((i) => i.text),
        ['Open Corvalen', 'Show / hide mini timer', 'Quit (time is preserved)'],
      );
      assert.equal(english.tooltip, 'Corvalen — Votre temps par projet');
      await app.trayClick('quick');
      assert.equal((await waitFor(() => app.window('quick'))).title, 'Corvalen — Mini timer');
    });
  });

  test('Ctrl+Alt+M toggles the mini timer from anywhere', async () => {
    await withApp({}, async (app) => {
      execFileSync('xdotool', ['key', 'ctrl+alt+m']);
      await waitFor(() => app.window('quick'), 5000, 'quick after the shortcut');
      execFileSync('xdotool', ['key', 'ctrl+alt+m']);
      await waitFor(async () => !(await app.window('quick')), 5000, 'quick removed by the shortcut');
    });
  });
});
