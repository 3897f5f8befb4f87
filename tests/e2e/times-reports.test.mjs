// The times and reports screens in the real program. In a team space, with
// the server away, the main window reloads from the local document (the
// dashboard and the report), and a manual entry and a timer made meanwhile
// reach the server exactly once when it is back. In the personal space, the
// three local exports are saved through the native save dialog and the files
// are read back by programs no one here wrote.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { buildDir, launch, makeHome, waitFor } from './driver.mjs';
import { readCsv, readPdf, readZip } from './export_checks.mjs';
import { fill, goTo, homeAt, inPage, pressButton, proxiedStandin, signIn, waitText } from './screens.mjs';

const server = proxiedStandin();

/** Today (YYYY-MM-DD) in an IANA zone. */
const today = (zone) => new Intl.DateTimeFormat('en-CA', { timeZone: zone }).format(new Date());

const standinLog = () => server.log();

/** Submits the form of the open dialog. */
const submitDialog = (app) => inPage(app, 'main', `$('dialog form').requestSubmit(); return true;`);

test('offline, the main window reloads from the local document, and queued times reach the server once', async () => {
  const { standin, proxy } = server;
  const marc = standin.hooks.store.members.find((member) => member.email === 'marc@example.test');
  standin.hooks.seed({
    entries: [{ memberId: marc.id, projectName: 'Support client', workDate: today('Europe/Paris'), seconds: 7200 }],
  });
  const home = homeAt(proxy.origin);
  const app = await launch({ home });
  try {
    await app.waitForPage('main');
    await signIn(app, marc.email);
    await waitText(app, 'main', '.stats-grid', '2h 00');

    // The server goes away and the window starts again: everything comes from the document.
    await proxy.down();
    await inPage(app, 'main', 'location.reload(); return true;');
    await app.waitForPage('main');
    await waitText(app, 'main', '.page-heading h1', 'Gardez le fil', 15000);
    await waitText(app, 'main', '.stats-grid', '2h 00');
    await waitText(app, 'main', '.connection-status', 'Hors connexion');
    await goTo(app, 'main', 'Les rapports', 'Mon rapport');
    await waitText(app, 'main', '.stats-grid', '2h 00');
    await waitText(app, 'main', '.member-totals', 'Marc Dubois');
    assert.equal(await inPage(app, 'main', `return document.querySelectorAll('.time-table tbody tr').length;`), 1);

    // A manual entry through the times page, kept on this computer.
    await server.clearLog();
    await goTo(app, 'main', 'Les temps', 'Les temps');
    await waitText(app, 'main', '.panel', 'Support client');
    await pressButton(app, 'main', 'Ajouter un temps', '.page-heading');
    await fill(app, 'main', 'dialog input[name=duration]', '1h30');
    await fill(app, 'main', 'dialog textarea[name=description]', 'Relecture hors connexion');
    await submitDialog(app);
    await waitText(app, 'main', '.notice', 'Temps ajouté.');
    await waitText(app, 'main', '.panel', 'Relecture hors connexion');

    // A timer, started and stopped on this computer.
    await goTo(app, 'main', 'Vue d’ensemble', 'Gardez le fil');
    await fill(app, 'main', '#timer-project', 'Refonte du site');
    await pressButton(app, 'main', 'Démarrer');
    await waitText(app, 'main', '.timer-panel .eyebrow', 'Vous êtes en train de travailler');
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await pressButton(app, 'main', 'Terminer', '.timer-panel');
    await waitText(app, 'main', '.timer-panel .eyebrow', 'Un projet, un peu de temps');
    await waitText(app, 'main', '.connection-status', /En attente d’envoi|Hors connexion/);
    assert.deepEqual(await standinLog(), []);

    // The server is back: each change reaches it once.
    await proxy.up();
    const mine = () => standin.hooks.store.entries.filter((entry) => entry.memberId === marc.id);
    await waitFor(
      () => mine().length === 3 && mine().every((entry) => entry.state === 'finished'),
      60000,
      'the queued times on the server',
    );
    await waitText(app, 'main', '.connection-status', 'Espace synchronisé', 20000);
    const manual = mine().filter((entry) => entry.description === 'Relecture hors connexion');
    assert.equal(manual.length, 1);
    assert.equal(manual[0].seconds, 5400);
    assert.equal(mine().filter((entry) => entry.kind === 'timer').length, 1);
    // Each queued change went up under a key of its own (the manual entry
    // through the import route, the timer through the entry route); a repeat
    // would be answered again, never applied twice.
    const uploads = (await standinLog()).filter((request) => request.path.startsWith('/api/v1/sync/'));
    assert.deepEqual(uploads.map((request) => request.path).sort(), ['/api/v1/sync/import', '/api/v1/sync/time-entry']);
    assert.equal(new Set(uploads.map((request) => request.headers['idempotency-key'])).size, 2);
    assert.equal(
      (await standinLog()).filter((request) => request.method === 'POST' && request.path === '/api/v1/time-entries')
        .length,
      0,
    );
  } finally {
    await app.quit();
  }
});

test('the personal space’s exports, saved through the save dialog, pass the outside checks', async () => {
  const app = await launch({ home: makeHome() });
  try {
    await app.waitForPage('main');
    await pressButton(app, 'main', 'Utiliser sur cet ordinateur', 'body', 15000);
    await waitText(app, 'main', '.page-heading h1', 'Gardez le fil', 15000);

    // Three times of today in the personal store, as the space records them.
    const { ok: stored } = await app.invoke('main', 'offline_read', { personal: true });
    const document = stored.data;
    const me = document.session.member;
    const day = today(document.session.workspace.timezone);
    const project = {
      id: 'p-site',
      name: 'Refonte du site',
      description: '',
      color: '#087f75',
      archived: false,
      version: 1,
      memberIds: [me.id],
      tasks: [],
    };
    const entry = (id, seconds, description) => ({
      id,
      memberId: me.id,
      memberName: me.name,
      projectId: project.id,
      projectName: project.name,
      projectColor: project.color,
      taskId: null,
      taskName: null,
      kind: 'duration',
      state: 'finished',
      description,
      workDate: day,
      seconds,
      version: 1,
      createdAt: document.lastOnline,
      updatedAt: document.lastOnline,
      segments: [],
    });
    document.projects = [project];
    document.entries = [
      entry('e3', 1800, '=SOMME(A1:A2)'),
      entry('e2', 5400, 'Maquettes « accueil » — v2'),
      entry('e1', 3600, 'Réunion'),
    ];
    const written = await app.invoke('main', 'offline_write', {
      personal: true,
      revision: stored.revision,
      data: document,
      notify: true,
    });
    assert.ok(written.ok, JSON.stringify(written));

    await goTo(app, 'main', 'Les rapports', 'Les rapports');
    await waitText(app, 'main', '.stats-grid', '3h 00');

    const files = {};
    for (const [format, label] of [
      ['csv', 'CSV'],
      ['pdf', 'PDF'],
      ['zip', 'Dossier ZIP'],
    ]) {
      files[format] = join(app.home.dirs.HOME, `rapport-${format}.${format}`);
      await app.answerSaveDialog(files[format]);
      await pressButton(app, 'main', label, '.page-heading');
      await waitFor(() => existsSync(files[format]), 20000, `the ${format} file`);
      await waitText(app, 'main', '.notice', 'Téléchargement préparé.');
      await inPage(app, 'main', `document.querySelector('.notice button')?.click(); return true;`);
    }

    // The CSV: Python's csv module reads the byte-order mark, ";" and the guarded formula.
    const rows = readCsv(files.csv);
    assert.equal(rows[0][0], 'entry_id');
    assert.deepEqual(
      rows
        .slice(1)
        .map((row) => [row[0], row[5], row[6]])
        .sort(),
      [
        ['e1', '3600', '01:00:00'],
        ['e2', '5400', '01:30:00'],
        ['e3', '1800', '00:30:00'],
      ],
    );
    assert.equal(rows.find((row) => row[0] === 'e3')[3], "'=SOMME(A1:A2)");

    // The PDF: qpdf finds it sound, poppler reads an A4 page with the embedded font and the text.
    const text = readPdf(files.pdf);
    for (const expected of ['Refonte du site', 'Maquettes « accueil » — v2', '03:00:00'])
      assert.ok(text.includes(expected), expected);

    // The zip: sound, the table, the printable report and the data, in that order.
    const report = readZip(files.zip);
    assert.equal(report.totalSeconds, 10800);
    assert.equal(report.entryCount, 3);

    // What the two pages look like in the program's own window, at the five
    // widths of the style sheet (for a person to look at).
    const shots = join(buildDir, 'screens');
    mkdirSync(shots, { recursive: true });
    for (const width of [1500, 1200, 960, 740, 420]) {
      await app.resize('main', width, 900);
      await goTo(app, 'main', 'Les rapports', 'Les rapports');
      await waitText(app, 'main', '.stats-grid', '3h 00');
      await app.snapshot('main', join(shots, `desktop-reports-${width}.png`));
      await goTo(app, 'main', 'Les temps', 'Les temps');
      await waitText(app, 'main', '.panel', 'Réunion');
      await app.snapshot('main', join(shots, `desktop-times-${width}.png`));
    }
  } finally {
    await app.quit();
  }
});
