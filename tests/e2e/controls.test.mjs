// Controls as WebKitGTK draws them in the real program, against the seeded
// stand-in: selects are white fields (not the theme's grey buttons), month
// and date fields speak the interface language, a table wider than the
// window scrolls from the keyboard, the timer bar is a landmark, and neither
// the narrow navigation row nor a table draws a scroll bar over what lies
// above it (its items, the timer bar, a dialog). Snapshots at 1280, 740 and
// 420 px go to build/controls-desktop/ for a person to look at.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { buildDir, launch, waitFor } from './driver.mjs';
import { readPng } from './png.mjs';
import { fill, goTo, homeAt, inPage, pressButton, seededStandin, signIn } from './screens.mjs';

let standin;

seededStandin((started) => {
  standin = started;
});

const js = (value) => JSON.stringify(value);
const shots = join(buildDir, 'controls-desktop');
// 12 March 2026, 10:00 in Paris.
const NOW = Date.UTC(2026, 2, 12, 9) / 1000;
const HOUR = 3600;

/** The window at `width` (the page follows shortly), with its drawing settled. */
async function resize(app, width) {
  await app.resize('main', width, 900);
  await waitFor(() => inPage(app, 'main', `return innerWidth === ${width};`), 10000, `the window at ${width}`);
  await sleep(600);
}

/** Snapshots the main window into build/controls-desktop/`name`.png and reads it back. */
async function snapshot(app, name) {
  const path = join(shots, `${name}.png`);
  await app.snapshot('main', path);
  return readPng(path);
}

/** The page-relative box of the first element matching `selector`. */
const box = (app, selector) =>
  inPage(app, 'main', `const r = $(${js(selector)}).getBoundingClientRect(); return JSON.stringify(r);`).then(
    JSON.parse,
  );

/** The rows of `rect` that a scroll bar crosses: 40 pixels in a row of a neutral grey, darker than the page. */
function barRows(png, rect) {
  const rows = [];
  for (let y = Math.ceil(rect.top); y < Math.floor(rect.bottom); y++) {
    let run = 0;
    for (let x = Math.ceil(rect.left); x < Math.floor(rect.right) && run < 40; x++) {
      const [r, g, b] = png.at(x, y);
      run = Math.abs(r - g) <= 3 && Math.abs(g - b) <= 3 && r < 235 ? run + 1 : 0;
    }
    if (run >= 40) rows.push(y);
  }
  return rows;
}

/** Sends keys to the focused element of the program's window, as a keyboard does. */
function pressKeys(pid, ...keys) {
  // Only mapped windows take the input focus; the others refuse it.
  for (const id of execFileSync('xdotool', ['search', '--pid', String(pid)], { encoding: 'utf8' }).split(/\s+/)) {
    if (!id) continue;
    try {
      execFileSync('xdotool', ['windowfocus', '--sync', id], { stdio: 'ignore' });
    } catch {
      // not a window that can be focused
    }
  }
  execFileSync('xdotool', ['key', ...keys]);
}

test('selects, date fields, scroll boxes, the timer bar and the navigation row in WebKitGTK', async () => {
  standin.hooks.clock({ now: NOW });
  standin.hooks.seed({
    entries: Array.from({ length: 8 }, (_, index) => {
      const startedAt = Date.UTC(2026, 2, 2 + index, 8) / 1000;
      return {
        memberEmail: 'alice@example.test',
        projectName: index % 2 ? 'Support client' : 'Refonte du site',
        kind: 'timer',
        description: `Intégration de la page ${index + 1} et relecture avec l’équipe`,
        segments: [{ startedAt, endedAt: startedAt + 2 * HOUR }],
      };
    }),
  });
  mkdirSync(shots, { recursive: true });
  const home = homeAt(standin.url);
  const app = await launch({ home });
  try {
    await app.waitForPage('main');
    await signIn(app);
    await waitFor(() => inPage(app, 'main', `return Boolean($('#timer-project'));`), 10000, 'the timer panel');

    // The webview formats its own fields in the interface language, not the
    // process's locale (C here).
    assert.equal(await inPage(app, 'main', 'return navigator.language;'), 'fr-FR');

    // Selects: the style sheet's white fields, with no grey theme button under them.
    await resize(app, 1280);
    const png = await snapshot(app, 'dashboard-1280');
    const selects = JSON.parse(
      await inPage(
        app,
        'main',
        `return JSON.stringify($$('select').map((select) => {
           const style = getComputedStyle(select);
           return {
             id: select.id || select.className,
             appearance: style.appearance || style.webkitAppearance,
             radius: style.borderRadius,
             rect: select.getBoundingClientRect(),
           };
         }));`,
      ),
    );
    // The language picker and the timer's project and task.
    assert.deepEqual(
      selects.map((select) => select.id),
      ['language-picker', 'timer-project', 'timer-task'],
    );
    for (const select of selects) {
      assert.equal(select.appearance, 'none', select.id);
      assert.equal(select.radius, select.id === 'language-picker' ? '8px' : '9px', select.id);
      // The row of padding above the text: white, or the timer's white at 79 % over its card.
      const y = select.rect.top + 3;
      for (let x = select.rect.left + 12; x < select.rect.right - 12; x += 4) {
        assert.ok(
          png.at(x, y).every((channel) => channel >= 250),
          `${select.id} at ${x},${y}: ${png.at(x, y)}`,
        );
      }
    }

    // A running timer puts the bar on every other page.
    await fill(app, 'main', '#timer-project', 'Refonte du site');
    await inPage(app, 'main', `$('.start-button').click(); return true;`);
    await waitFor(() => inPage(app, 'main', `return Boolean($('.timer-panel.is-running'));`), 10000, 'the timer');
    await goTo(app, 'main', 'Les temps', 'Les temps');
    const bar = await inPage(
      app,
      'main',
      `const bar = $('.persistent-timer');
       return [bar.tagName, bar.getAttribute('aria-label'), bar.textContent.includes('Terminer')].join(' ');`,
    );
    assert.equal(bar, 'SECTION Chronomètre true');
    await sleep(600);
    await snapshot(app, 'times-1280');

    for (const width of [740, 420]) {
      await resize(app, width);
      const shot = await snapshot(app, `times-${width}`);
      const nav = await box(app, 'nav');
      assert.ok(
        await inPage(app, 'main', `const nav = $('nav'); return nav.scrollWidth > nav.clientWidth;`),
        `the row overflows at ${width}`,
      );
      assert.deepEqual(barRows(shot, nav), [], `a scroll bar over the navigation at ${width}`);
      // The row still scrolls.
      assert.ok(await inPage(app, 'main', `const nav = $('nav'); nav.scrollLeft = 60; return nav.scrollLeft > 0;`));
    }

    // At 420 the times table is wider than the window: a region the keyboard scrolls.
    const region = await inPage(
      app,
      'main',
      `const box = $('.table-scroll');
       box.scrollLeft = 0;
       box.focus();
       return [box.getAttribute('role'), box.getAttribute('aria-label'), document.activeElement === box].join(' ');`,
    );
    assert.equal(region, 'region Les temps true');
    pressKeys(app.pid, 'Right', 'Right');
    await waitFor(() => inPage(app, 'main', `return $('.table-scroll').scrollLeft > 0;`), 5000, 'the table scrolled');

    // The foot of the table under the timer bar: its scroll bar stays under it.
    await inPage(
      app,
      'main',
      `const foot = $('.table-scroll').getBoundingClientRect().bottom;
       const bar = $('.persistent-timer').getBoundingClientRect();
       scrollBy(0, foot - (bar.top + bar.bottom) / 2);
       return true;`,
    );
    await sleep(600);
    const [foot, title] = [await box(app, '.table-scroll'), await box(app, '.persistent-timer-title')];
    assert.ok(foot.bottom > title.top && foot.bottom < title.bottom, js({ foot, title }));
    const over = await snapshot(app, 'times-420-foot');
    // The same without the table: the bar's title (the clock beside it ticks) must not change.
    await inPage(app, 'main', `$('.table-scroll').style.visibility = 'hidden'; return true;`);
    await sleep(600);
    const alone = await snapshot(app, 'times-420-foot-alone');
    await inPage(app, 'main', `$('.table-scroll').style.visibility = ''; return true;`);
    const changed = [];
    for (let y = Math.ceil(title.top); y < Math.floor(title.bottom); y++) {
      for (let x = Math.ceil(title.left); x < Math.floor(title.right); x++) {
        if (over.at(x, y).join() !== alone.at(x, y).join()) changed.push(`${x},${y}`);
      }
    }
    assert.deepEqual(changed.slice(0, 5), [], 'the table draws over the timer bar');

    // A dialog at 420: no bar of the page's tables drawn over it.
    await goTo(app, 'main', 'L’équipe', 'Votre équipe');
    await sleep(600);
    await snapshot(app, 'team-420');
    await pressButton(app, 'main', 'Modifier');
    await waitFor(() => inPage(app, 'main', `return Boolean($('dialog[open]'));`), 5000, 'the dialog');
    await sleep(600);
    const dialogShot = await snapshot(app, 'dialog-420');
    const [table, dialog] = [await box(app, '.table-scroll'), await box(app, 'dialog')];
    const under = {
      left: Math.max(table.left, dialog.left) + 2,
      right: Math.min(table.right, dialog.right) - 2,
      top: Math.max(table.bottom - 12, dialog.top),
      bottom: Math.min(table.bottom, dialog.bottom),
    };
    assert.ok(under.bottom > under.top, `the table's foot lies under the dialog: ${js({ table, dialog })}`);
    assert.deepEqual(barRows(dialogShot, under), []);
    await pressButton(app, 'main', 'Fermer');

    // Another language: the fields of the reloaded page follow it.
    await resize(app, 1280);
    await fill(app, 'main', '.language-picker', 'de');
    await waitFor(
      () =>
        inPage(app, 'main', `return document.documentElement.lang === 'de' && navigator.language;`).catch(() => false),
      15000,
      'the page in German',
    );
    assert.equal(await inPage(app, 'main', 'return navigator.language;'), 'de-DE');
    await waitFor(
      () => inPage(app, 'main', `return Boolean($('nav .nav-item'));`).catch(() => false),
      15000,
      'the layout',
    );
    await inPage(app, 'main', `$$('nav .nav-item')[1].click(); return true;`);
    await waitFor(() => inPage(app, 'main', `return Boolean($('input[type=month]'));`), 10000, 'the month field');
    await sleep(600);
    await snapshot(app, 'times-de-1280');
  } finally {
    await app.quit();
  }
});
