// The projects page in the real program against the stand-in server: an
// administrator signs in through the screen, creates a project with members,
// archives a task and sees it archived when the task dialog opens again.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { test } from 'node:test';
import { launch, waitFor } from './driver.mjs';
import { homeAt, inPage as inWindow, seededStandin } from './screens.mjs';

let standin;

seededStandin((started) => {
  standin = started;
});

const js = (value) => JSON.stringify(value);

/** Runs `body` in the main window's page (see `inPage` of screens.mjs). */
const inPage = (app, body) => inWindow(app, 'main', body);

const waitText = (app, selector, expected, ms = 10000) =>
  waitFor(
    async () => {
      const found = await inPage(app, `return text(${js(selector)});`).catch(() => null);
      return found !== null && found.includes(expected) ? found : false;
    },
    ms,
    `${selector} ~ ${expected}`,
  );

/** Clicks the enabled button, inside `scope`, whose text or label is `label`. */
const clickButton = (app, label, scope = 'body') =>
  inPage(
    app,
    `const button = $$(${js(`${scope} button`)}).find(
       (b) => b.textContent.trim() === ${js(label)} || b.getAttribute('aria-label') === ${js(label)});
     if (!button || button.disabled) return false;
     button.click();
     return true;`,
  );

const changes = async () =>
  (await (await fetch(`${standin.url}/__standin/requests`)).json()).filter(
    (request) => request.method !== 'GET' && !request.path.startsWith('/api/v1/auth/'),
  );

test('an administrator’s project journey, signed in through the screen', async () => {
  const home = homeAt(standin.url);
  const app = await launch({ home });
  try {
    await app.waitForPage('main');
    await waitText(app, '.auth-card h1', 'Bon retour.');
    await inPage(
      app,
      `$('input[name=email]').value = 'alice@example.test';
       $('input[name=password]').value = 'correct horse battery';
       $('form.stack-form').requestSubmit();`,
    );
    await waitText(app, '.page-heading h1', 'Gardez le fil');

    assert.ok(await clickButton(app, 'Les projets', 'nav'));
    await waitText(app, '.page-heading h1', 'Vos projets');
    await waitFor(() => inPage(app, `return $$('article.project-card').length === 2;`), 10000, 'two cards');

    // A new project with two members, ticked Camille first.
    assert.ok(await clickButton(app, 'Nouveau projet'));
    await waitText(app, 'dialog .dialog-heading h2', 'Nouveau projet');
    await inPage(
      app,
      `const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       const name = $('dialog input[name=name]');
       set.call(name, 'Projet été');
       name.dispatchEvent(new Event('input', { bubbles: true }));
       for (const who of ['Camille Petit', 'Marc Dubois']) {
         $$('dialog .check-row').find((row) => row.textContent.endsWith(who)).querySelector('input').click();
       }
       $('dialog form').requestSubmit();`,
    );
    await waitText(app, '.notice', 'Projet créé.');
    assert.equal(await inPage(app, `return $$('dialog').length;`), 0);
    const created = (await changes()).find((request) => request.path === '/api/v1/projects');
    const body = JSON.parse(created.body);
    assert.deepEqual(Object.keys(body).sort(), ['color', 'description', 'memberIds', 'name']);
    const ids = Object.fromEntries(standin.hooks.store.members.map((m) => [m.name, m.id]));
    assert.deepEqual(body.memberIds, [ids['Camille Petit'], ids['Marc Dubois']]);
    await waitFor(
      () => inPage(app, `return $$('article.project-card h2').some((h) => h.textContent === 'Projet été');`),
      10000,
      'the new card',
    );

    // Archive a task: the dialog closes; reopened, it shows the task archived.
    const openTasks = () =>
      inPage(
        app,
        `const card = $$('article.project-card').find((c) => c.querySelector('h2').textContent === 'Refonte du site');
         [...card.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Tâches').click();
         return true;`,
      );
    await openTasks();
    await waitText(app, 'dialog .dialog-heading h2', 'Tâches · Refonte du site');
    await inPage(
      app,
      `const row = $$('dialog .task-row').find((r) => r.firstChild.textContent === 'Maquettes');
       row.querySelector('button').click();`,
    );
    await waitText(app, '.notice', 'Tâche mise à jour.');
    assert.equal(await inPage(app, `return $$('dialog').length;`), 0);
    await openTasks();
    await waitText(app, 'dialog .dialog-heading h2', 'Tâches · Refonte du site');
    const row = await inPage(
      app,
      `const row = $$('dialog .task-row').find((r) => r.firstChild.textContent === 'Maquettes');
       return [row.querySelector('.badge').textContent, row.querySelector('button').textContent];`,
    );
    assert.deepEqual(row, ['Archivée', 'Réactiver']);
    const task = standin.hooks.store.projects
      .find((p) => p.name === 'Refonte du site')
      .tasks.find((t) => t.name === 'Maquettes');
    assert.equal(task.archived, true);

    if (process.env.CORVALEN_SHOTS_DIR) {
      mkdirSync(process.env.CORVALEN_SHOTS_DIR, { recursive: true });
      await app.snapshot('main', `${process.env.CORVALEN_SHOTS_DIR}/desktop-projects-tasks.png`);
      await clickButton(app, 'Fermer', 'dialog');
      for (const width of [1500, 1200, 960, 740, 420]) {
        await app.resize('main', width, 900);
        await new Promise((settled) => setTimeout(settled, 400));
        await app.snapshot('main', `${process.env.CORVALEN_SHOTS_DIR}/desktop-projects-${width}.png`);
      }
    }
  } finally {
    await app.quit();
  }
});
