// The first set-up in the real program against an empty stand-in, and the
// projects page opened at once, before the reload that set-up starts has
// answered: "Nouveau projet" waits for the members, and its form then offers
// the administrator, who is assigned to the new project.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { launch, waitFor } from './driver.mjs';
import { fill, goTo, homeAt, inPage, pressButton, seededStandin, waitText } from './screens.mjs';

let standin;

seededStandin((started) => {
  standin = started;
});

test('set-up, then at once a new project with the administrator ticked', async () => {
  standin.hooks.reset({});
  // The reload's members answer late, as from a busy server: the page is
  // opened, and the button pressed, while it is on its way.
  standin.hooks.faults([{ method: 'GET', path: '/api/v1/members', times: 1, delayHeadMs: 4000 }]);
  const home = homeAt(standin.url);
  const app = await launch({ home });
  try {
    await app.waitForPage('main');
    await waitText(app, 'main', '.auth-card h1', 'Bienvenue chez vous.', 15000);
    for (const [name, value] of [
      ['workspace', 'Studio Sud'],
      ['name', 'Nina Garnier'],
      ['email', 'nina@example.test'],
      ['password', 'un mot de passe sûr'],
      ['setupToken', 'standin-setup-token'],
    ]) {
      await fill(app, 'main', `input[name=${name}]`, value);
    }
    await inPage(app, 'main', `$('form.stack-form').requestSubmit();`);
    await goTo(app, 'main', 'Les projets', 'Vos projets');

    await pressButton(app, 'main', 'Nouveau projet');
    await waitText(app, 'main', 'dialog .dialog-heading h2', 'Nouveau projet');
    await fill(app, 'main', 'dialog input[name=name]', 'Premier projet');
    // The administrator's own row, ticked.
    await waitFor(
      () =>
        inPage(
          app,
          'main',
          `const row = $$('dialog .check-row').find((r) => r.textContent.endsWith('Nina Garnier'));
           if (!row) return false;
           row.querySelector('input').click();
           return row.querySelector('input').checked;`,
        ),
      10000,
      'the administrator’s row in "Membres affectés"',
    );
    await pressButton(app, 'main', 'Enregistrer', 'dialog');
    await waitText(app, 'main', 'article.project-card h2', 'Premier projet');

    const nina = standin.hooks.store.members.find((member) => member.email === 'nina@example.test');
    const project = standin.hooks.store.projects.find((candidate) => candidate.name === 'Premier projet');
    assert.deepEqual(project.memberIds, [nina.id]);
  } finally {
    await app.quit();
    standin.hooks.reset({ seed: true });
  }
});
