// Makes the README's two pictures from the running program against the
// stand-in server: the main window (dashboard with a running timer) and the
// mini timer. The server's clock is fixed, so the pictures come out the same
// each time.
//
//   scripts/desktop-session node tools/readme-pictures.mjs [--widths DIR]
//
// With --widths, the main window is also pictured at the widths of the style
// sheet's rules (1500, 1200, 960, 740 and 420) into DIR, to look at.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startStandin } from '../tests/standin/server.mjs';
import { launch, makeHome, waitFor } from '../tests/e2e/driver.mjs';

const root = resolve(import.meta.dirname, '..');
const out = join(root, 'docs', 'pictures');
const widthsAt = process.argv.indexOf('--widths');
const widthsDir = widthsAt > 0 ? resolve(process.argv[widthsAt + 1]) : null;

// Thursday 12 March 2026, 10:00 in Paris.
const NOW = Date.UTC(2026, 2, 12, 9, 0, 0) / 1000;
const HOUR = 3600;

const standin = await startStandin({ seed: true });
const hooks = standin.hooks;
hooks.clock({ now: NOW });
const at = (day, hour, minutes = 0) => Date.UTC(2026, 2, day, hour - 1, minutes) / 1000;
hooks.seed({
  entries: [
    ['Refonte du site', 'Maquettes', 'Variantes de la page d’accueil', at(2, 9), 2.5 * HOUR],
    ['Support client', 'Tickets', 'Tickets du week-end', at(3, 14), 1.25 * HOUR],
    ['Refonte du site', 'Intégration', 'Navigation et pied de page', at(5, 10), 3 * HOUR],
    ['Support client', 'Tickets', '', at(9, 16), 0.75 * HOUR],
    ['Refonte du site', 'Maquettes', 'Retours de l’équipe', at(10, 9, 30), 1.5 * HOUR],
    ['Refonte du site', 'Intégration', 'Formulaire de contact', at(11, 13), 2 * HOUR],
  ].map(([projectName, task, description, start, seconds]) => {
    const project = hooks.store.projects.find((p) => p.name === projectName);
    return {
      memberEmail: 'alice@example.test',
      projectId: project.id,
      taskId: project.tasks.find((t) => t.name === task).id,
      kind: 'timer',
      description,
      segments: [{ startedAt: start, endedAt: start + seconds }],
    };
  }),
});

const home = makeHome();
mkdirSync(home.configDir, { recursive: true, mode: 0o700 });
writeFileSync(
  join(home.configDir, 'connection.json'),
  JSON.stringify({ serverUrl: standin.url, memberId: null, local: false, language: '' }),
);

const js = (value) => JSON.stringify(value);
const app = await launch({ home });
try {
  await app.waitForPage('main');
  const until = (window, condition, what) =>
    waitFor(() => app.eval(window, `return Boolean(${condition});`).catch(() => false), 15000, what);

  await until('main', `document.querySelector('input[name=email]')`, 'the sign-in screen');
  await app.eval(
    'main',
    `document.querySelector('input[name=email]').value = 'alice@example.test';
     document.querySelector('input[name=password]').value = 'correct horse battery';
     document.querySelector('form.stack-form').requestSubmit();`,
  );
  await until('main', `document.querySelector('#timer-project')`, 'the dashboard');
  // Each choice waits for its option: the task list is drawn once the project is chosen.
  const optionOf = (selector, label) =>
    `[...(document.querySelector(${js(selector)})?.options ?? [])].find((o) => o.textContent === ${js(label)})`;
  const pick = async (selector, label) => {
    await until('main', optionOf(selector, label), `the choice ${label}`);
    await app.eval(
      'main',
      `const select = document.querySelector(${js(selector)});
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, ${optionOf(selector, label)}.value);
       select.dispatchEvent(new Event('change', { bubbles: true }));`,
    );
  };
  await pick('#timer-project', 'Refonte du site');
  await pick('#timer-task', 'Intégration');
  await app.eval(
    'main',
    `const input = document.querySelector('input[aria-label]');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'Page des tarifs');
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
  );
  await app.eval('main', `document.querySelector('.start-button').click();`);
  await until('main', `document.querySelector('.timer-panel.is-running')`, 'the running timer');

  // An hour and a quarter later; the change makes both windows reload and take the server's time.
  hooks.clock({ advance: 1.25 * HOUR + 17 });
  hooks.change({});
  await sleep(1500);

  await app.trayClick('quick');
  await waitFor(() => app.window('quick'), 5000, 'the mini timer');
  await app.waitForPage('quick');
  await until('quick', `document.querySelector('.timer-panel.compact.is-running')`, 'the mini timer’s timer');
  await app.resize('main', 1200, 900);
  await until('main', 'innerWidth === 1200', 'the main window at 1200');
  await sleep(1200);

  mkdirSync(out, { recursive: true });
  await app.snapshot('main', join(out, 'main-window.png'));
  await app.snapshot('quick', join(out, 'mini-timer.png'));
  console.log(`wrote ${join(out, 'main-window.png')} and ${join(out, 'mini-timer.png')}`);

  if (widthsDir) {
    mkdirSync(widthsDir, { recursive: true });
    for (const width of [1500, 1200, 960, 740, 420]) {
      await app.resize('main', width, 1000);
      await until('main', `innerWidth === ${js(width)}`, `the main window at ${width}`);
      await sleep(600);
      await app.snapshot('main', join(widthsDir, `main-${width}.png`));
    }
    console.log(`wrote the widths into ${widthsDir}`);
  }
} finally {
  await app.quit();
  await standin.close();
}
