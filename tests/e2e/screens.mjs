// Helpers for end-to-end tests that use the screens of the real program:
// reading and driving a window's page through the driver's `eval`, and a TCP
// relay that takes the stand-in server away and brings it back on the same
// address, and the session token the program keeps in the keychain.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { startStandin } from '../standin/server.mjs';
import { makeHome, waitFor } from './driver.mjs';

const js = (value) => JSON.stringify(value);

/** A fresh home whose program opens on `serverUrl` with nobody signed in. */
export function homeAt(serverUrl) {
  const home = makeHome();
  mkdirSync(home.configDir, { recursive: true, mode: 0o700 });
  writeFileSync(join(home.configDir, 'connection.json'), js({ serverUrl, memberId: null, local: false, language: '' }));
  return home;
}

/** Runs `body` in the window's page with `$` (querySelector), `$$` (all, as an array) and `text` (textContent of a selector). */
export const inPage = (app, window, body) =>
  app.eval(
    window,
    `const $ = (s) => document.querySelector(s);
     const $$ = (s) => [...document.querySelectorAll(s)];
     const text = (s) => document.querySelector(s)?.textContent ?? null;
     ${body}`,
  );

/** Clicks the enabled button whose text or label is `label`, inside `scope` (a selector) if given. */
export const clickButton = (app, window, label, scope = 'body') =>
  inPage(
    app,
    window,
    `const button = [...(document.querySelector(${js(scope)})?.querySelectorAll('button') ?? [])].find(
       (b) => b.textContent.trim() === ${js(label)} || b.getAttribute('aria-label') === ${js(label)});
     if (!button || button.disabled) return false;
     button.click();
     return true;`,
  );

/** Waits until `clickButton` finds the button enabled and clicks it. */
export const pressButton = (app, window, label, scope = 'body', ms = 10000) =>
  waitFor(() => clickButton(app, window, label, scope), ms, `button ${label} in ${window}`);

/** Waits until the text of `selector` contains `expected` (or matches it, for a RegExp). */
export const waitText = (app, window, selector, expected, ms = 10000) =>
  waitFor(
    async () => {
      const found = await inPage(app, window, `return text(${js(selector)});`).catch(() => null);
      return found !== null && (expected instanceof RegExp ? expected.test(found) : found.includes(expected))
        ? found
        : false;
    },
    ms,
    `${selector} ~ ${expected} in ${window}`,
  );

/** Signs in through the main window's sign-in screen as `email` (a seeded member) and waits for the dashboard. */
export async function signIn(app, email = 'alice@example.test', ms = 15000) {
  await waitText(app, 'main', '.auth-card h1', 'Bon retour.', ms);
  await inPage(
    app,
    'main',
    `$('input[name=email]').value = ${js(email)};
     $('input[name=password]').value = 'correct horse battery';
     $('form.stack-form').requestSubmit();`,
  );
  await waitText(app, 'main', '.page-heading h1', 'Gardez le fil', ms);
}

/** Sets a field that React owns (select, input or text area) as typing would, once it is there. */
export const fill = (app, window, selector, value) =>
  waitFor(
    () =>
      inPage(
        app,
        window,
        `const field = $(${js(selector)});
         if (!field || field.disabled) return false;
         const value = field instanceof HTMLSelectElement
           ? [...field.options].find((o) => o.textContent === ${js(value)} || o.value === ${js(value)})?.value
           : ${js(value)};
         if (value === undefined) return false;
         const proto = Object.getPrototypeOf(field);
         Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, value);
         field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
         return true;`,
      ),
    10000,
    `${value} in ${selector}`,
  );

/** Opens a page of the main navigation and waits for its title. */
export async function goTo(app, window, name, title) {
  await pressButton(app, window, name, 'nav');
  await waitText(app, window, '.page-heading h1', title);
}

/** A TCP relay to `targetPort` that can be stopped and started again on the same port. */
export async function tcpProxy(targetPort) {
  let server = null;
  let port = 0;
  const sockets = new Set();
  const track = (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => socket.destroy());
  };
  const relay = {
    origin: '',
    async up() {
      server = createServer((client) => {
        const upstream = connect(targetPort, '127.0.0.1');
        track(client);
        track(upstream);
        client.on('close', () => upstream.destroy());
        upstream.on('close', () => client.destroy());
        client.pipe(upstream).pipe(client);
      });
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', resolve);
      });
      port = server.address().port;
      relay.origin = `http://127.0.0.1:${port}`;
    },
    async down() {
      const closing = server;
      server = null;
      for (const socket of sockets) socket.destroy();
      if (closing) await new Promise((resolve) => closing.close(resolve));
    },
  };
  await relay.up();
  return relay;
}

/**
 * Waits until the window runs no change (the top bar's "Enregistrement…" is
 * gone): the root drops a second change asked while one runs, so a click
 * made then would be lost.
 */
export const settled = (app, window, ms = 15000) =>
  waitFor(
    () =>
      inPage(app, window, `return !(text('.topbar-actions') ?? '').includes('Enregistrement…');`).catch(() => false),
    ms,
    `no change running in ${window}`,
  );

/** The program's keychain item for `origin` (its session token), or null when there is none. */
export function keychainItem(origin) {
  try {
    return execFileSync('secret-tool', ['lookup', 'service', 'com.corvalen.desktop', 'account', origin], {
      encoding: 'utf8',
    });
  } catch {
    return null;
  }
}

/**
 * For a whole test file: the seeded stand-in server (behind a relay that can
 * be taken down, with `proxied`; refusing a key that comes back with another
 * body, with `strictKeys`), handed to `started` once it runs.
 */
export function seededStandin(started, { proxied = false, strictKeys } = {}) {
  let standin = null;
  let proxy = null;
  before(async () => {
    standin = await startStandin({ seed: true, strictKeys });
    if (proxied) proxy = await tcpProxy(standin.port);
    started(standin, proxy);
  });
  after(async () => {
    await proxy?.down();
    await standin?.close();
  });
}

/**
 * For a whole test file: the seeded stand-in behind a relay that can be taken
 * down (`options` as for `seededStandin`). Its fields are set once the file's
 * tests run; `log` reads the requests the stand-in received, `clearLog`
 * forgets them.
 */
export function proxiedStandin(options = {}) {
  const server = {
    standin: null,
    proxy: null,
    log: async () => (await fetch(`${server.standin.url}/__standin/requests`)).json(),
    clearLog: () => fetch(`${server.standin.url}/__standin/requests`, { method: 'DELETE' }),
  };
  seededStandin(
    (started, relay) => {
      server.standin = started;
      server.proxy = relay;
    },
    { ...options, proxied: true },
  );
  return server;
}
