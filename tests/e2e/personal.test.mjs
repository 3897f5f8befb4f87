// The personal space in the real program, from a fresh home, through the
// screens: "Utiliser sur cet ordinateur", a project, a timer started and
// stopped, a duration and an interval added, the month saved as a zip through
// the save dialog and read back by outside programs, every page drawn without
// an error, a deletion written in the audit journal as done by "Moi", the
// local copy saved; then a team space on the stand-in, the
// transfer of the personal times (each once, and nothing more on a second
// run), "Synchroniser" against a failing server and back, and a stored
// conflict archived.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { launch, makeHome, waitFor } from './driver.mjs';
import { readCsv, readPdf, readZip, run } from './export_checks.mjs';
import { fill, goTo, inPage, pressButton, seededStandin, settled, waitText as waitTextIn } from './screens.mjs';

const js = (value) => JSON.stringify(value);

let standin;

seededStandin((started) => {
  standin = started;
});

/** Submits the form of the open dialog. */
const submitDialog = (app) => inPage(app, 'main', `$('dialog form').requestSubmit(); return true;`);

/**
 * Clicks the enabled button whose text is `label` (inside `scope` when given),
 * once no change is running: the root drops a change asked during another.
 */
const clickButton = async (app, label, scope = 'body') => {
  await settled(app, 'main');
  await pressButton(app, 'main', label, scope);
};

const waitText = (app, selector, expected, ms = 15000) => waitTextIn(app, 'main', selector, expected, ms);

/** Picks an option by its label in a select that React owns. */
const chooseIn = (app, selectExpression, label) =>
  waitFor(
    () =>
      inPage(
        app,
        'main',
        `const select = ${selectExpression};
         const option = select && [...select.options].find((o) => o.textContent === ${js(label)});
         if (!option || select.disabled) return false;
         const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
         set.call(select, option.value);
         select.dispatchEvent(new Event('change', { bubbles: true }));
         return true;`,
      ),
    10000,
    `${label} chosen`,
  );

/** The select of the transfer dialog's field labelled `name`. */
const fieldSelect = (name) =>
  `[...document.querySelectorAll('dialog label.field')].find((l) => l.querySelector('span')?.textContent === ${js(name)})?.querySelector('select')`;

const standinLog = async () => (await fetch(`${standin.url}/__standin/requests`)).json();
const setFaults = (rules) => fetch(`${standin.url}/__standin/faults`, { method: 'POST', body: js(rules) });
const readPersonal = (app) => app.invoke('main', 'offline_read', { personal: true }).then((answer) => answer.ok.data);

const WIDTHS = [1500, 1200, 960, 740, 420];

/** The settings page at each width rule, into CORVALEN_SNAPSHOTS when set (to look at them). */
async function snapshots(app, space) {
  const dir = process.env.CORVALEN_SNAPSHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  for (const width of WIDTHS) {
    await app.resize('main', width, 900);
    await new Promise((resolve) => setTimeout(resolve, 400));
    await app.snapshot('main', join(dir, `settings-${space}-${width}.png`));
  }
  await app.resize('main', 1200, 900);
}

/** Adds a duration through the times page's dialog. */
async function addDuration(app, duration, description) {
  await clickButton(app, 'Ajouter un temps', '.page-heading');
  await fill(app, 'main', 'dialog input[name=duration]', duration);
  await fill(app, 'main', 'dialog textarea[name=description]', description);
  await submitDialog(app);
  await waitText(app, '.notice.success', 'Temps ajouté.');
}

async function openSettings(app) {
  await inPage(app, 'main', `$('.account-button').click(); return true;`);
  await waitText(app, '.page-heading h1', 'Les paramètres');
}

test('the personal space, its local copy, and its transfer into a team account once', async () => {
  const home = makeHome();
  mkdirSync(home.configDir, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(home.configDir, 'connection.json'),
    js({
      serverUrl: standin.url,
      memberId: null,
      local: false,
      language: '',
    }),
  );
  const app = await launch({ home });
  try {
    await app.waitForPage('main');
    await waitText(app, '.auth-card h1', 'Bon retour.');
    await clickButton(app, 'Utiliser sur cet ordinateur');
    await waitText(app, '.page-heading h1', 'Gardez le fil');
    await waitText(app, '.workspace-label small', 'Sur cet ordinateur');
    assert.equal((await app.invoke('main', 'get_connection')).ok.local, true);

    // A project through the projects page.
    await goTo(app, 'main', 'Les projets', 'Vos projets');
    await clickButton(app, 'Nouveau projet', '.page-heading');
    await fill(app, 'main', 'dialog input[name=name]', 'Atelier perso');
    await submitDialog(app);
    await waitText(app, '.notice.success', 'Projet créé.');

    // A timer started and stopped on the dashboard.
    await goTo(app, 'main', 'Vue d’ensemble', 'Gardez le fil');
    await chooseIn(app, `$('#timer-project')`, 'Atelier perso');
    await clickButton(app, 'Démarrer', '.timer-panel');
    await waitText(app, '.timer-panel .eyebrow', 'Vous êtes en train de travailler');
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await clickButton(app, 'Terminer', '.timer-panel');
    await waitText(app, '.timer-panel .eyebrow', 'Un projet, un peu de temps');

    // A 90-minute duration and an interval of today (in UTC), through the times page.
    const nowMs = Math.floor(Date.now() / 60_000) * 60_000;
    const intervalStart = new Date(nowMs - 3 * 3600_000);
    const intervalEnd = new Date(intervalStart.getTime() + 75 * 60_000);
    const minute = (date) => date.toISOString().slice(0, 16);
    await goTo(app, 'main', 'Les temps', 'Les temps');
    await addDuration(app, '90 min', 'Durée');
    await clickButton(app, 'Ajouter un temps', '.page-heading');
    await clickButton(app, 'Début et fin', 'dialog .segmented');
    await fill(app, 'main', 'dialog input[name=startedAt]', minute(intervalStart));
    await fill(app, 'main', 'dialog input[name=endedAt]', minute(intervalEnd));
    await fill(app, 'main', 'dialog input[name=offset]', '+00:00');
    await fill(app, 'main', 'dialog textarea[name=description]', 'Intervalle');
    await submitDialog(app);
    await waitText(app, '.notice.success', 'Temps ajouté.');
    await waitText(app, '.page-content', 'Intervalle');

    const personal = await readPersonal(app);
    const today = personal.entries.find((entry) => entry.kind === 'duration').workDate;
    const finished = personal.entries.filter((entry) => entry.state === 'finished');
    assert.deepEqual(finished.map((entry) => [entry.kind, entry.kind === 'timer' ? 0 : entry.seconds]).sort(), [
      ['duration', 5400],
      ['interval', 4500],
      ['timer', 0],
    ]);
    assert.equal(
      finished.find((entry) => entry.kind === 'interval').segments[0].startedAt,
      intervalStart.getTime() / 1000,
    );
    // The dashboard's latest times show them.
    await goTo(app, 'main', 'Vue d’ensemble', 'Gardez le fil');
    await waitText(app, '.page-content', 'Intervalle');
    await waitText(app, '.page-content', 'Durée');

    // The month as a zip from the reports page, through the save dialog,
    // read back by unzip, Python, qpdf and poppler.
    const total = finished.reduce((sum, entry) => sum + entry.seconds, 0);
    await goTo(app, 'main', 'Les rapports', 'Les rapports');
    const zip = join(home.dirs.HOME, 'rapport-perso.zip');
    await app.answerSaveDialog(zip);
    await clickButton(app, 'Dossier ZIP', '.page-heading');
    await waitFor(() => existsSync(zip), 20000, 'the zip file');
    await waitText(app, '.notice.success', 'Téléchargement préparé.');
    const report = readZip(zip);
    assert.equal(report.totalSeconds, total);
    assert.equal(report.entryCount, 3);
    const unpacked = join(home.dirs.HOME, 'rapport-perso');
    run('unzip', ['-q', zip, '-d', unpacked]);
    const rows = readCsv(join(unpacked, 'temps.csv'));
    assert.deepEqual(
      rows
        .slice(1)
        .map((row) => row[0])
        .sort(),
      finished.map((entry) => entry.id).sort(),
    );
    const printed = readPdf(join(unpacked, 'rapport.pdf'));
    for (const expected of ['Atelier perso', 'Intervalle', 'Durée']) {
      assert.ok(printed.includes(expected), expected);
    }

    // Every page of the personal space draws without an error notice.
    for (const [name, title, shows] of [
      ['Vue d’ensemble', 'Gardez le fil', '.page-content'],
      ['Les temps', 'Les temps', '.page-content'],
      ['Les rapports', 'Les rapports', '.stats-grid'],
      ['Le fil du travail', 'Le fil du travail', '.page-content'],
      ['Paramètres', 'Les paramètres', '.page-content'],
    ]) {
      await goTo(app, 'main', name, title);
      await waitText(app, shows, /\S/);
      await settled(app, 'main');
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal(
        await inPage(
          app,
          'main',
          `return [...document.querySelectorAll('.notice.error, [role=alert]')].map((n) => n.textContent).join(' | ');`,
        ),
        '',
        `no error notice on ${title}`,
      );
    }
    // The settings page ends with the audit journal, drawn without a failure.
    await waitText(app, '.page-content', 'Journal de gestion');

    // A time added by mistake and deleted with a reason: the journal
    // names the person of this computer, "Moi", as its author.
    await goTo(app, 'main', 'Les temps', 'Les temps');
    await addDuration(app, '15 min', 'Saisi par erreur');
    await waitText(app, '.time-table', 'Saisi par erreur');
    await settled(app, 'main');
    await inPage(
      app,
      'main',
      `const row = [...document.querySelectorAll('.time-table tbody tr')].find((r) => r.textContent.includes('Saisi par erreur'));
         row.querySelector('button[aria-label^="Supprimer le temps"]').click(); return true;`,
    );
    await fill(app, 'main', 'dialog [name=reason]', 'Doublon');
    await submitDialog(app);
    await waitText(app, '.notice.success', 'Temps supprimé des rapports.');
    await goTo(app, 'main', 'Paramètres', 'Les paramètres');
    await waitText(app, '.page-content table', 'Suppression d’un temps');
    assert.deepEqual(
      await inPage(
        app,
        'main',
        `const row = [...document.querySelectorAll('.page-content table tbody tr')].find((r) => r.cells[0].textContent === 'Suppression d’un temps');
           return [...row.cells].slice(0, 2).map((cell) => cell.textContent);`,
      ),
      ['Suppression d’un temps', 'Moi'],
    );
    const deleted = (await readPersonal(app)).audit.find((record) => record.action === 'time.delete');
    assert.equal(JSON.parse(deleted.detail).reason, 'Doublon');

    // The local copy through the save dialog, checked with Python's reader.
    await openSettings(app);
    await waitText(app, '.panel h2', 'Sur cet ordinateur');
    await snapshots(app, 'personal');
    const copy = join(home.dirs.HOME, 'corvalen-copie-locale.json');
    await app.answerSaveDialog(copy);
    await clickButton(app, 'Exporter la copie locale');
    await waitText(app, '.notice.success', 'Copie locale préparée.');
    const saved = JSON.parse(readFileSync(copy, 'utf8'));
    assert.deepEqual(saved, await readPersonal(app));
    assert.match(readFileSync(copy, 'utf8'), /^\{\n {2}"/);

    // A team space: sign in on the stand-in.
    await clickButton(app, 'Ouvrir un espace d’équipe');
    await waitText(app, '.auth-card h1', 'Bon retour.');
    await inPage(
      app,
      'main',
      `$('input[name=email]').value = 'alice@example.test';
       $('input[name=password]').value = 'correct horse battery';
       $('form.stack-form').requestSubmit(); return true;`,
    );
    await waitText(app, '.workspace-label small', 'Votre espace d’équipe');
    await openSettings(app);
    await waitText(app, '.panel h2', 'Connexion et synchronisation');
    await snapshots(app, 'team');

    // The transfer, twice.
    const before = readPersonalFile(home);
    const transfer = async () => {
      await clickButton(app, 'Transférer mon travail local');
      await clickButton(app, 'Lire mon espace local', 'dialog');
      await chooseIn(app, fieldSelect('Atelier perso'), 'Refonte du site');
      await clickButton(app, 'Transférer les temps sélectionnés', 'dialog');
      await waitText(app, '.notice.success', 'Temps locaux transférés.');
      await waitFor(() => inPage(app, 'main', `return !$('dialog');`), 5000, 'the dialog closed');
    };
    await transfer();
    const alice = standin.hooks.store.members.find((member) => member.email === 'alice@example.test');
    const site = standin.hooks.store.projects.find((p) => p.name === 'Refonte du site');
    const received = () => standin.hooks.store.entries.filter((entry) => entry.memberId === alice.id);
    const expected = finished.map((entry) => [entry.kind, entry.seconds, entry.segments[0]?.startedAt ?? null]).sort();
    const onServer = () =>
      received()
        .map((entry) => [entry.kind, entry.seconds, entry.kind === 'duration' ? null : entry.segments[0].startedAt])
        .sort();
    assert.deepEqual(
      onServer(),
      expected.map(([kind, seconds, start]) => [kind, seconds, kind === 'duration' ? null : start]),
    );
    assert.ok(received().every((entry) => entry.projectId === site.id && entry.state === 'finished'));
    assert.equal(received().find((entry) => entry.kind === 'duration').workDate, today);

    await standin.hooks.clearRequests();
    await transfer();
    assert.equal(received().length, 3, 'a second transfer doubles nothing');
    assert.deepEqual(
      (await standinLog()).filter((request) => request.path.startsWith('/api/v1/sync/')),
      [],
      'nothing is sent again',
    );
    // The personal store changed only by the record of what was sent.
    const afterTransfer = readPersonalFile(home);
    const { transfers, ...rest } = afterTransfer;
    assert.deepEqual(rest, before);
    assert.deepEqual(transfers[0].entryIds.sort(), finished.map((entry) => entry.id).sort());

    // "Synchroniser" while the server refuses: an error, and the queue stays.
    await setFaults([
      {
        path: '/api/v1/sync/time-entry',
        status: 503,
        body: js({ message: 'Maintenance en cours.' }),
      },
    ]);
    await waitText(app, '.page-heading h1', 'Les paramètres');
    await inPage(app, 'main', `$('nav .nav-item').click(); return true;`);
    await chooseIn(app, `$('#timer-project')`, 'Support client');
    await clickButton(app, 'Démarrer', '.timer-panel');
    await waitText(app, '.timer-panel .eyebrow', 'Vous êtes en train de travailler');
    await openSettings(app);
    await clickButton(app, 'Synchroniser');
    await waitText(app, '.notice.error', 'Maintenance en cours.');
    assert.equal(
      (await app.invoke('main', 'offline_read', { personal: false })).ok.data.pending.length,
      1,
      'the queue stays',
    );
    await setFaults([]);
    await clickButton(app, 'Synchroniser');
    await waitText(app, '.notice.success', 'Synchronisation vérifiée.');
    assert.equal((await app.invoke('main', 'offline_read', { personal: false })).ok.data.pending.length, 0);
    assert.equal(
      received().filter((entry) => entry.state === 'running').length,
      1,
      'the timer reached the server once',
    );

    // A refusal is stored as a conflict; "Archiver" sets the queue aside.
    await setFaults([
      {
        path: '/api/v1/sync/time-entry',
        status: 409,
        body: js({ message: 'Ce temps a changé sur le serveur.' }),
      },
    ]);
    await inPage(app, 'main', `$('nav .nav-item').click(); return true;`);
    await clickButton(app, 'Terminer', '.timer-panel');
    await openSettings(app);
    await clickButton(app, 'Synchroniser');
    await waitText(app, '.panel .notice.error[role=alert] p', 'Ce temps a changé sur le serveur.');
    await clickButton(app, 'Archiver la file et conserver le serveur');
    await waitText(app, '.notice.success', 'Actions locales archivées ; état du serveur rechargé.');
    await setFaults([]);
    const team = (await app.invoke('main', 'offline_read', { personal: false })).ok.data;
    assert.deepEqual([team.conflict, team.pending.length, team.archives.length], ['', 0, 1]);
    assert.equal(await inPage(app, 'main', `return !!$('.panel .notice.error[role=alert]');`), false);
  } finally {
    await app.quit();
  }
});

/** The personal store's document as stored on disk. */
function readPersonalFile(home) {
  const name = `offline-${createHash('sha256').update('personal').digest('hex')}.json`;
  return JSON.parse(readFileSync(join(home.configDir, name), 'utf8')).data;
}
