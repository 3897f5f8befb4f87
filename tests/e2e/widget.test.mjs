// The mini-timer window's page in the running program: its frame keeps the
// window fitted to the content, its button brings the main window back, and
// it follows a language chosen in the main window.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { waitFor, withApp as withProgram } from './driver.mjs';

const withApp = (body) => withProgram({}, body);

const OPEN_BUTTON = '.widget-shell button.button.primary';

/** Opens the mini timer from the tray and waits for its signed-out page. */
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

/** The window height the frame asks for: its content's height plus the padding, within the window's bounds. */
const fittedHeight = (content) => Math.min(440, Math.max(210, Math.ceil(content + 26)));

describe('mini-timer page', () => {
  test('shows the signed-out page in the mini timer and the sign-in screen in the main window', async () => {
    await withApp(async (app) => {
      await openMiniTimer(app);
      const quick = await app.eval(
        'quick',
        `const content = document.querySelector('.widget-shell > div');
         return {
           logo: content.querySelector(':scope > .logo')?.textContent,
           text: content.querySelector(':scope > p')?.textContent,
           button: content.querySelector(':scope > button.button.primary')?.textContent,
           boot: document.querySelector('.boot') !== null,
         };`,
      );
      assert.deepEqual(quick, {
        logo: 'corvalen.',
        text: 'Ouvrez Corvalen pour vous connecter au serveur de votre équipe.',
        button: 'Ouvrir Corvalen',
        boot: false,
      });
      // The main window is no mini timer: it boots, then offers the sign-in screen.
      const main = await waitFor(
        () =>
          app.eval(
            'main',
            `return document.querySelector('.auth-layout') && {
               story: document.querySelector('.auth-story') !== null,
               widget: document.querySelector('.widget-shell') !== null,
             };`,
          ),
        30000,
        'the sign-in screen in main',
      );
      assert.deepEqual(main, { story: true, widget: false });
    });
  });

  test('the window fits the content of its frame and follows it as it grows and shrinks', async () => {
    await withApp(async (app) => {
      await openMiniTimer(app);
      // Extra content added to the frame: none (the window, opened at 332,
      // has already shrunk to fit), some, far too much, a little.
      let previous = null;
      for (const extra of [0, 150, 1000, 60]) {
        const content = await app.eval(
          'quick',
          `const content = document.querySelector('.widget-shell > div');
           let filler = document.getElementById('filler');
           if (!filler) {
             filler = document.createElement('div');
             filler.id = 'filler';
             content.append(filler);
           }
           filler.style.height = '${extra}px';
           return content.getBoundingClientRect().height;`,
        );
        const expected = fittedHeight(content);
        if (previous !== null)
          assert.notEqual(expected, previous, `a step of ${extra} px that changes nothing proves nothing`);
        await waitFor(
          async () => {
            const quick = await app.window('quick');
            return quick.width === 365 && quick.height === expected;
          },
          5000,
          `quick at ${expected} for content ${content}`,
        );
        previous = expected;
      }
    });
  });

  test('"Ouvrir Corvalen" brings back a hidden main window', async () => {
    await withApp(async (app) => {
      await app.close('main');
      assert.equal((await app.window('main')).visible, false);
      await openMiniTimer(app);
      await app.eval('quick', `document.querySelector(${JSON.stringify(OPEN_BUTTON)}).click()`);
      await waitFor(async () => (await app.window('main')).visible, 5000, 'main shown again');
    });
  });

  test('follows a language stored by the main window', async () => {
    await withApp(async (app) => {
      await openMiniTimer(app);
      await app.eval('quick', 'window.sameDocument = true');
      await app.eval('main', "localStorage.setItem('corvalen-language', 'de')");
      const page = await waitFor(
        () =>
          app
            .eval(
              'quick',
              `if (window.sameDocument) return null;
               const button = document.querySelector(${JSON.stringify(OPEN_BUTTON)});
               return button && { lang: document.documentElement.lang, button: button.textContent };`,
            )
            .catch(() => null),
        10000,
        'quick reloaded',
      );
      assert.deepEqual(page, { lang: 'de', button: 'Corvalen öffnen' });
    });
  });
});
