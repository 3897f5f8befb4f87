// The windows' web process in the running program: the mini timer shares
// the main window's process, and when that process dies both windows load
// their page again and draw it, rather than staying blank.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { descendants, waitFor, withApp } from './driver.mjs';

const webProcesses = (app) => descendants(app.pid).filter((child) => child.name.startsWith('WebKitWebProces'));

const OPEN_BUTTON = '.widget-shell button.button.primary';

async function openMiniTimer(app) {
  await app.trayClick('quick');
  await waitFor(() => app.window('quick'), 5000, 'quick window');
  await app.waitForPage('quick');
  await waitFor(
    () => app.eval('quick', `return document.querySelector(${JSON.stringify(OPEN_BUTTON)}) !== null`),
    10000,
    'signed-out mini-timer page',
  );
}

// What a window's page shows, as text (the screen it is on, whichever it is).
const SHOWN = `return document.body.innerText.trim() || null`;

describe('web process', () => {
  test('the mini timer shares the main window’s web process', async () => {
    await withApp({}, async (app) => {
      assert.equal(webProcesses(app).length, 1);
      await openMiniTimer(app);
      assert.equal(webProcesses(app).length, 1, 'a second web process was started for the mini timer');
      // Both pages work: each has its bridge and answers a command.
      for (const label of ['main', 'quick']) {
        assert.deepEqual(await app.invoke(label, 'get_connection').then((answer) => 'ok' in answer), true);
      }
    });
  });

  test('a crash of the web process brings both windows back', async () => {
    await withApp({}, async (app) => {
      await openMiniTimer(app);
      const shown = {};
      for (const label of ['main', 'quick']) {
        shown[label] = await waitFor(() => app.eval(label, SHOWN), 10000, `${label} page before the crash`);
        await app.eval(label, 'window.beforeCrash = true');
      }
      const [crashed] = webProcesses(app);
      process.kill(crashed.pid, 'SIGKILL');

      for (const label of ['main', 'quick']) {
        await waitFor(
          () =>
            app
              .eval(
                label,
                `return window.beforeCrash === undefined && document.readyState === 'complete' && !!window.__CORVALEN__`,
              )
              .catch(() => false),
          15000,
          `${label} loaded again`,
        );
        await waitFor(
          async () => (await app.eval(label, SHOWN)) === shown[label],
          10000,
          `${label} showing what it showed before`,
        );
        // What the display shows of the window, not what the web process
        // would draw: a blank window has one colour, a page with text many.
        const screen = await waitFor(
          async () => {
            const read = await app.screen(label);
            return read.colors > 50 ? read : null;
          },
          10000,
          `${label} drawn again`,
        );
        assert.ok(screen.width > 0 && screen.height > 0);
      }
      const after = webProcesses(app);
      assert.equal(after.length, 1, `both windows share the new process: ${JSON.stringify(after)} ${crashed.pid}`);
      assert.notEqual(after[0].pid, crashed.pid);
    });
  });
});
