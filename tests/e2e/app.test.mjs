// A member's day in the real program against the stand-in server, through the
// screens: sign-in, the timer in the main window and in the mini timer, work
// while the server is away (a proxy in front of the stand-in is stopped) and
// the upload once it is back, relaunch, sign-out.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { launch, waitFor } from './driver.mjs';
import { homeAt, inPage, keychainItem, pressButton, proxiedStandin, signIn, waitText } from './screens.mjs';

const server = proxiedStandin();

const js = (value) => JSON.stringify(value);

const click = (app, window, selector) =>
  inPage(app, window, `const el = $(${js(selector)}); if (!el || el.disabled) return false; el.click(); return true;`);

/**
 * Clicks the button named `label` once it is there and enabled: a screen
 * keeps its buttons disabled until the action before has finished
 * reloading, which may end after its result is already shown.
 */
const press = (app, window, label) => pressButton(app, window, label);

/** Picks an option by its label in a select that React owns, once the option is there. */
const choose = (app, window, selector, label) =>
  waitFor(
    () =>
      inPage(
        app,
        window,
        `const select = $(${js(selector)});
         const option = select && [...select.options].find((o) => o.textContent === ${js(label)});
         if (!option || select.disabled) return false;
         const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
         set.call(select, option.value);
         select.dispatchEvent(new Event('change', { bubbles: true }));
         return true;`,
      ),
    10000,
    `${label} in ${selector}`,
  );

const standinLog = () => server.log();

async function openMiniTimer(app) {
  await app.trayClick('quick');
  await waitFor(() => app.window('quick'), 5000, 'quick window');
  await app.waitForPage('quick');
}

test('a member’s day: sign-in, both timers, offline work uploaded once, relaunch, sign-out', async () => {
  const { standin, proxy } = server;
  const home = homeAt(proxy.origin);
  let app = await launch({ home });
  try {
    await app.waitForPage('main');

    // Sign-in through the screen.
    await signIn(app);
    const login = (await standinLog()).find((request) => request.path === '/api/v1/auth/login');
    assert.deepEqual(Object.keys(JSON.parse(login.body)).sort(), ['email', 'native', 'password']);
    assert.equal(JSON.parse(login.body).native, true);

    // The token is in the keychain and nowhere in the page.
    const token = keychainItem(proxy.origin)?.trim();
    assert.ok(token && token.length > 10, 'keychain item');
    const pageHolds = (window) =>
      inPage(
        app,
        window,
        `const stored = Object.keys(localStorage).map((key) => key + localStorage.getItem(key)).join();
         return document.documentElement.outerHTML.includes(${js(token)}) || stored.includes(${js(token)});`,
      );
    assert.equal(await pageHolds('main'), false);

    // Start in the main window; the mini timer shows the same running timer.
    await choose(app, 'main', '#timer-project', 'Refonte du site');
    await choose(app, 'main', '#timer-task', 'Maquettes');
    await press(app, 'main', 'Démarrer');
    await waitText(app, 'main', '.timer-panel .eyebrow', 'Vous êtes en train de travailler');
    await openMiniTimer(app);
    await waitText(app, 'quick', '.timer-panel.compact .timer-project', 'Refonte du site / Maquettes');
    assert.equal(await pageHolds('quick'), false);
    // Each clock is read with the moment it was read, so that the time the
    // two reads take apart (a loaded machine) does not count as a difference.
    const seconds = (clock) => clock.split(':').reduce((total, part) => total * 60 + Number(part), 0);
    const clocks = [];
    for (const window of ['main', 'quick']) {
      const { clock, at } = await inPage(app, window, `return { clock: text('.timer-count'), at: Date.now() };`);
      clocks.push({ clock, start: at / 1000 - seconds(clock) });
    }
    assert.ok(Math.abs(clocks[0].start - clocks[1].start) <= 2, `clocks ${JSON.stringify(clocks)}`);

    // A timer stopped in the second it started holds no time and is dropped;
    // this one must be kept. The program's idea of the server's clock may
    // lag the server by a second, so wait until its own clock shows three.
    await waitText(app, 'quick', '.timer-count', /^(?!00:00:0[0-2]$)/, 15000);

    // The server goes away: stop, start and pause in the mini timer are kept on this computer.
    await proxy.down();
    await server.clearLog();
    await press(app, 'quick', 'Arrêter et enregistrer');
    await waitText(app, 'quick', '.timer-panel .eyebrow', 'Un projet, un peu de temps');
    await choose(app, 'quick', '#quick-project', 'Support client');
    await press(app, 'quick', 'Démarrer');
    await waitText(app, 'quick', '.timer-panel .timer-project', 'Support client');
    await press(app, 'quick', 'Pause');
    await waitText(app, 'quick', '.timer-panel .eyebrow', 'Chronomètre en pause');
    // The main window hears of it through the shared store.
    await waitText(app, 'main', '.connection-status', /En attente d’envoi|Hors connexion/, 15000);
    assert.deepEqual(await standinLog(), []);

    // The server is back: every change reaches it exactly once.
    await proxy.up();
    const alice = standin.hooks.store.members.find((m) => m.email === 'alice@example.test');
    const states = () =>
      standin.hooks.store.entries
        .filter((entry) => entry.memberId === alice.id)
        .map((entry) => entry.state)
        .sort();
    await waitFor(
      () => states().length === 2 && !states().includes('running'),
      60000,
      'the queued changes on the server',
    );
    assert.deepEqual(states(), ['finished', 'paused']);
    await waitText(app, 'main', '.connection-status', 'Espace synchronisé', 20000);
    // One queued change per entry; both windows may send it, under one key
    // that the server answers again without applying it twice.
    const uploads = (await standinLog()).filter((request) => request.path === '/api/v1/sync/time-entry');
    const keys = new Set(uploads.map((request) => request.headers['idempotency-key']));
    assert.equal(keys.size, 2, 'one upload per changed entry');
    const mine = standin.hooks.store.entries.filter((entry) => entry.memberId === alice.id);
    assert.equal(mine.length, 2);
    const stopped = mine.find((entry) => entry.state === 'finished');
    assert.equal(stopped.segments.filter((segment) => segment.endedAt === null).length, 0);

    // Relaunch: the session comes back from the keychain without a new sign-in.
    await app.quit();
    await server.clearLog();
    app = await launch({ home });
    await app.waitForPage('main');
    await waitText(app, 'main', '.page-heading h1', 'Gardez le fil', 15000);
    assert.equal((await standinLog()).filter((request) => request.path === '/api/v1/auth/login').length, 0);
    await waitText(app, 'main', '.timer-panel .eyebrow', 'Chronomètre en pause');

    // Sign-out: confirmed because a timer is paused; the keychain item goes, both windows sign out.
    await openMiniTimer(app);
    await waitText(app, 'quick', '.timer-panel .eyebrow', 'Chronomètre en pause');
    assert.ok(await click(app, 'main', '.topbar-actions .icon-button[aria-label="Se déconnecter"]'));
    await waitText(app, 'main', 'dialog .dialog-heading h2', 'Se déconnecter');
    await press(app, 'main', 'Continuer et me déconnecter');
    await waitText(app, 'main', '.auth-card h1', 'Bon retour.');
    await waitText(app, 'quick', '.widget-shell .button.primary', 'Ouvrir Corvalen');
    assert.equal(keychainItem(proxy.origin), null);
    assert.equal((await app.invoke('main', 'get_connection')).ok.authenticated, false);
  } finally {
    await app.quit();
  }
});
