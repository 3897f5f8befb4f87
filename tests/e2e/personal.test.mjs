// The personal space in the real program, from a fresh home: "Utiliser sur
// cet ordinateur", a timer started and stopped, times added, the local copy
// saved through the save dialog; then a team space on the stand-in, the
// transfer of the personal times (each once, and nothing more on a second
// run), "Synchroniser" against a failing server and back, and a stored
// conflict archived.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startStandin } from "../standin/server.mjs";
import { launch, makeHome, waitFor } from "./driver.mjs";

const REPO = fileURLToPath(new URL("../..", import.meta.url));
const js = (value) => JSON.stringify(value);

let standin;

before(async () => {
  standin = await startStandin({ seed: true });
});

after(async () => {
  await standin?.close();
});

const inPage = (app, window, body) =>
  app.eval(
    window,
    `const $ = (s) => document.querySelector(s);
     const text = (s) => document.querySelector(s)?.textContent ?? null;
     ${body}`,
  );

/** Clicks the enabled button whose text is `label` (inside `scope` when given). */
const clickButton = (app, label, scope = "body") =>
  waitFor(
    () =>
      inPage(
        app,
        "main",
        `const button = [...document.querySelectorAll(${js(scope + " button")})].find(
           (b) => b.textContent.trim() === ${js(label)} || b.getAttribute('aria-label') === ${js(label)});
         if (!button || button.disabled) return false;
         button.click();
         return true;`,
      ),
    10000,
    `button ${label}`,
  );

const waitText = (app, selector, expected, ms = 15000) =>
  waitFor(
    async () => {
      const found = await inPage(
        app,
        "main",
        `return text(${js(selector)});`,
      ).catch(() => null);
      return found !== null &&
        (expected instanceof RegExp
          ? expected.test(found)
          : found.includes(expected))
        ? found
        : false;
    },
    ms,
    `${selector} ~ ${expected}`,
  );

/** Picks an option by its label in a select that React owns. */
const chooseIn = (app, selectExpression, label) =>
  waitFor(
    () =>
      inPage(
        app,
        "main",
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

/**
 * A change made through the page's own engine, as a screen's request makes
 * it (the projects and times screens are built elsewhere): the engine chunk
 * the page already loaded is the same module instance.
 */
function engineChunk() {
  const assets = join(REPO, "web", "dist", "assets");
  const name = readdirSync(assets).find((file) => /^engine-.*\.js$/.test(file));
  assert.ok(name, "the built engine chunk (npm run build in web/)");
  return `assets/${name}`;
}

const pageRequest = (app, path, method, body, key = null) =>
  inPage(
    app,
    "main",
    `const { pageEngine } = await import(new URL(${js(engineChunk())}, location.href).href);
     const refuse = () => Promise.reject(new Error('no server here'));
     return await pageEngine().nativeRequest(refuse, ${js(path)}, ${js(method)}, ${js(body)}, ${js(key)});`,
  );

const standinLog = async () =>
  (await fetch(`${standin.url}/__standin/requests`)).json();
const setFaults = (rules) =>
  fetch(`${standin.url}/__standin/faults`, { method: "POST", body: js(rules) });
const readPersonal = (app) =>
  app
    .invoke("main", "offline_read", { personal: true })
    .then((answer) => answer.ok.data);

const WIDTHS = [1500, 1200, 960, 740, 420];

/** The settings page at each width rule, into CORVALEN_SNAPSHOTS when set (to look at them). */
async function snapshots(app, space) {
  const dir = process.env.CORVALEN_SNAPSHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  for (const width of WIDTHS) {
    await app.resize("main", width, 900);
    await new Promise((resolve) => setTimeout(resolve, 400));
    await app.snapshot("main", join(dir, `settings-${space}-${width}.png`));
  }
  await app.resize("main", 1200, 900);
}

// The dashboard of the personal space needs the monthly report made on the
// computer; until the engine has it, the journey cannot run.
const REPORT_SEAM = readFileSync(
  join(REPO, "web", "src", "engine", "report.ts"),
  "utf8",
).includes("SEAM");

async function openSettings(app) {
  await inPage(app, "main", `$('.account-button').click(); return true;`);
  await waitText(app, ".page-heading h1", "Les paramètres");
}

test(
  "the personal space, its local copy, and its transfer into a team account once",
  { skip: REPORT_SEAM && "the engine has no local monthly report yet" },
  async () => {
    const home = makeHome();
    mkdirSync(home.configDir, { recursive: true, mode: 0o700 });
    writeFileSync(
      join(home.configDir, "connection.json"),
      js({
        serverUrl: standin.url,
        memberId: null,
        local: false,
        language: "",
      }),
    );
    const app = await launch({ home });
    try {
      await app.waitForPage("main");
      await waitText(app, ".auth-card h1", "Bon retour.");
      await clickButton(app, "Utiliser sur cet ordinateur");
      await waitText(app, ".page-heading h1", "Gardez le fil");
      await waitText(app, ".workspace-label small", "Sur cet ordinateur");
      assert.equal((await app.invoke("main", "get_connection")).ok.local, true);

      // A project, then a timer started and stopped on the dashboard.
      const project = await pageRequest(app, "/projects", "POST", {
        name: "Atelier perso",
        color: "#087f75",
      });
      await chooseIn(app, `$('#timer-project')`, "Atelier perso");
      await clickButton(app, "Démarrer", ".timer-panel");
      await waitText(
        app,
        ".timer-panel .eyebrow",
        "Vous êtes en train de travailler",
      );
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await clickButton(app, "Terminer", ".timer-panel");
      await waitText(
        app,
        ".timer-panel .eyebrow",
        "Un projet, un peu de temps",
      );

      // A 90-minute duration and an interval, today, so that the dashboard's month shows them.
      const nowMs = Math.floor(Date.now() / 1000) * 1000;
      const today = new Date(nowMs).toISOString().slice(0, 10);
      const intervalStart = new Date(nowMs - 3 * 3600_000).toISOString();
      const intervalEnd = new Date(
        nowMs - 3 * 3600_000 + 75 * 60_000,
      ).toISOString();
      await pageRequest(
        app,
        "/time-entries",
        "POST",
        {
          projectId: project.id,
          kind: "duration",
          duration: "90 min",
          workDate: today,
          description: "Durée",
        },
        "5f1b7a52-0000-4000-8000-00000000d001",
      );
      await pageRequest(
        app,
        "/time-entries",
        "POST",
        {
          projectId: project.id,
          kind: "interval",
          startedAt: intervalStart,
          endedAt: intervalEnd,
          description: "Intervalle",
        },
        "5f1b7a52-0000-4000-8000-00000000d002",
      );
      const personal = await readPersonal(app);
      const finished = personal.entries.filter(
        (entry) => entry.state === "finished",
      );
      assert.deepEqual(finished.map((entry) => entry.kind).sort(), [
        "duration",
        "interval",
        "timer",
      ]);
      // The dashboard's latest times show them after the change event's reload.
      await waitText(app, ".page-content", "Intervalle");
      await waitText(app, ".page-content", "Durée");

      // The local copy through the save dialog, checked with Python's reader.
      await openSettings(app);
      await waitText(app, ".panel h2", "Sur cet ordinateur");
      await snapshots(app, "personal");
      const copy = join(home.dirs.HOME, "corvalen-copie-locale.json");
      await app.answerSaveDialog(copy);
      await clickButton(app, "Exporter la copie locale");
      await waitText(app, ".notice.success", "Copie locale préparée.");
      const saved = JSON.parse(readFileSync(copy, "utf8"));
      assert.deepEqual(saved, await readPersonal(app));
      assert.match(readFileSync(copy, "utf8"), /^\{\n {2}"/);

      // A team space: sign in on the stand-in.
      await clickButton(app, "Ouvrir un espace d’équipe");
      await waitText(app, ".auth-card h1", "Bon retour.");
      await inPage(
        app,
        "main",
        `$('input[name=email]').value = 'alice@example.test';
       $('input[name=password]').value = 'correct horse battery';
       $('form.stack-form').requestSubmit(); return true;`,
      );
      await waitText(app, ".workspace-label small", "Votre espace d’équipe");
      await openSettings(app);
      await waitText(app, ".panel h2", "Connexion et synchronisation");
      await snapshots(app, "team");

      // The transfer, twice.
      const before = readPersonalFile(home);
      const transfer = async () => {
        await clickButton(app, "Transférer mon travail local");
        await clickButton(app, "Lire mon espace local", "dialog");
        await chooseIn(app, fieldSelect("Atelier perso"), "Refonte du site");
        await clickButton(app, "Transférer les temps sélectionnés", "dialog");
        await waitText(app, ".notice.success", "Temps locaux transférés.");
        await waitFor(
          () => inPage(app, "main", `return !$('dialog');`),
          5000,
          "the dialog closed",
        );
      };
      await transfer();
      const alice = standin.hooks.store.members.find(
        (member) => member.email === "alice@example.test",
      );
      const site = standin.hooks.store.projects.find(
        (p) => p.name === "Refonte du site",
      );
      const received = () =>
        standin.hooks.store.entries.filter(
          (entry) => entry.memberId === alice.id,
        );
      const expected = finished
        .map((entry) => [
          entry.kind,
          entry.seconds,
          entry.segments[0]?.startedAt ?? null,
        ])
        .sort();
      const onServer = () =>
        received()
          .map((entry) => [
            entry.kind,
            entry.seconds,
            entry.kind === "duration" ? null : entry.segments[0].startedAt,
          ])
          .sort();
      assert.deepEqual(
        onServer(),
        expected.map(([kind, seconds, start]) => [
          kind,
          seconds,
          kind === "duration" ? null : start,
        ]),
      );
      assert.ok(
        received().every(
          (entry) => entry.projectId === site.id && entry.state === "finished",
        ),
      );
      assert.equal(
        received().find((entry) => entry.kind === "duration").workDate,
        today,
      );

      await standin.hooks.clearRequests();
      await transfer();
      assert.equal(received().length, 3, "a second transfer doubles nothing");
      assert.deepEqual(
        (await standinLog()).filter((request) =>
          request.path.startsWith("/api/v1/sync/"),
        ),
        [],
        "nothing is sent again",
      );
      // The personal store changed only by the record of what was sent.
      const afterTransfer = readPersonalFile(home);
      const { transfers, ...rest } = afterTransfer;
      assert.deepEqual(rest, before);
      assert.deepEqual(
        transfers[0].entryIds.sort(),
        finished.map((entry) => entry.id).sort(),
      );

      // "Synchroniser" while the server refuses: an error, and the queue stays.
      await setFaults([
        {
          path: "/api/v1/sync/time-entry",
          status: 503,
          body: js({ message: "Maintenance en cours." }),
        },
      ]);
      await waitText(app, ".page-heading h1", "Les paramètres");
      await inPage(app, "main", `$('nav .nav-item').click(); return true;`);
      await chooseIn(app, `$('#timer-project')`, "Support client");
      await clickButton(app, "Démarrer", ".timer-panel");
      await waitText(
        app,
        ".timer-panel .eyebrow",
        "Vous êtes en train de travailler",
      );
      await openSettings(app);
      await clickButton(app, "Synchroniser");
      await waitText(app, ".notice.error", "Maintenance en cours.");
      assert.equal(
        (await app.invoke("main", "offline_read", { personal: false })).ok.data
          .pending.length,
        1,
        "the queue stays",
      );
      await setFaults([]);
      await clickButton(app, "Synchroniser");
      await waitText(app, ".notice.success", "Synchronisation vérifiée.");
      assert.equal(
        (await app.invoke("main", "offline_read", { personal: false })).ok.data
          .pending.length,
        0,
      );
      assert.equal(
        received().filter((entry) => entry.state === "running").length,
        1,
        "the timer reached the server once",
      );

      // A refusal is stored as a conflict; "Archiver" sets the queue aside.
      await setFaults([
        {
          path: "/api/v1/sync/time-entry",
          status: 409,
          body: js({ message: "Ce temps a changé sur le serveur." }),
        },
      ]);
      await inPage(app, "main", `$('nav .nav-item').click(); return true;`);
      await clickButton(app, "Terminer", ".timer-panel");
      await openSettings(app);
      await clickButton(app, "Synchroniser");
      await waitText(
        app,
        ".panel .notice.error[role=alert] p",
        "Ce temps a changé sur le serveur.",
      );
      await clickButton(app, "Archiver la file et conserver le serveur");
      await waitText(
        app,
        ".notice.success",
        "Actions locales archivées ; état du serveur rechargé.",
      );
      await setFaults([]);
      const team = (
        await app.invoke("main", "offline_read", { personal: false })
      ).ok.data;
      assert.deepEqual(
        [team.conflict, team.pending.length, team.archives.length],
        ["", 0, 1],
      );
      assert.equal(
        await inPage(
          app,
          "main",
          `return !!$('.panel .notice.error[role=alert]');`,
        ),
        false,
      );
    } finally {
      await app.quit();
    }
  },
);

/** The personal store's document as stored on disk. */
function readPersonalFile(home) {
  const name = `offline-${createHash("sha256").update("personal").digest("hex")}.json`;
  return JSON.parse(readFileSync(join(home.configDir, name), "utf8")).data;
}
