// The transfer of a year of personal work (2,000 entries, about 1 MB of
// personal document) into a team account on the stand-in server, run by the
// page's own engine inside the program: every store command goes to the
// real native store (its JSON work and its flushed file writes), every
// request through the native `api_request`.
//
//   scripts/build && scripts/desktop-session node bench/transfer.mjs [entries] [runs]
//
// Printed per run: the personal store's writes (store revisions) and reads,
// the time spent in store commands against the time spent in requests, as
// the page sees them (the command channel included), and the whole
// transfer; then what writing the store twice per entry would cost at the
// price of a store command measured in the same runs. The engine's code is built into one script (web/bench/
// transfer.entry.ts) and run in the main window's page.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { median, pageScript, web } from './page-script.mjs';
import { launch, makeHome } from '../tests/e2e/driver.mjs';
import { startStandin } from '../tests/standin/server.mjs';

const entries = Number(process.argv[2] ?? 2000);
const runs = Number(process.argv[3] ?? 3);

const benchScript = () => pageScript('transfer.entry.ts');

const script = await benchScript();
const standin = await startStandin({ seed: true });
const rows = [];
try {
  for (let run = 1; run <= runs; run += 1) {
    const { fixture } = standin.hooks.reset({ seed: true });
    const home = makeHome();
    mkdirSync(home.configDir, { recursive: true, mode: 0o700 });
    writeFileSync(
      join(home.configDir, 'connection.json'),
      JSON.stringify({ serverUrl: standin.url, memberId: null, local: false, language: '' }),
    );
    const app = await launch({ home });
    try {
      await app.waitForPage('main');
      const signIn = await app.invoke('main', 'api_request', {
        path: '/api/v1/auth/login',
        method: 'POST',
        body: JSON.stringify({ email: fixture.alice.email, password: fixture.password }),
        idempotencyKey: crypto.randomUUID(),
      });
      if (signIn.ok?.status !== 200) throw new Error(`sign-in: ${JSON.stringify(signIn)}`);
      await app.waitForPage('main');
      const result = JSON.parse(
        await app.eval(
          'main',
          `${script}
           return JSON.stringify(await CorvalenBench.transfer(${entries}, ${JSON.stringify(fixture.site.id)}));`,
        ),
      );
      if (result.sent !== entries || standin.hooks.store.entries.length !== entries) {
        throw new Error(`${result.sent} sent, ${standin.hooks.store.entries.length} on the server`);
      }
      rows.push(result);
    } finally {
      await app.quit();
      home.remove();
    }
  }
} finally {
  await standin.close();
}

const round = (value, digits = 0) => Number(value.toFixed(digits));
console.log(`Transfer of ${entries} personal entries to the stand-in, inside the program (real store)`);
console.table(
  Object.fromEntries(
    rows.map((r, i) => [
      `run ${i + 1}`,
      {
        'document KB': round(r.bytes / 1000),
        'store writes': r.revisions,
        'entries per write': round(entries / r.revisions, 1),
        'store reads': r.reads,
        'store ms': round(r.store),
        'request ms': round(r.requests),
        'store / requests': round(r.store / r.requests, 3),
        'whole transfer ms': round(r.total),
        'ms a store command': round(r.store / (r.reads + r.writes), 1),
      },
    ]),
  ),
);
const perCommand = median(rows.map((r) => r.store / (r.reads + r.writes)));
console.log(
  `store time / request time, median of ${runs}: ${median(rows.map((r) => r.store / r.requests)).toFixed(3)}; ` +
    `writes: ${median(rows.map((r) => r.revisions))} for ${entries} entries`,
);
// What two reads and two writes per entry would cost at this run's price of a command (an estimate).
console.log(
  `two reads and two writes per entry would be ${4 * entries} store commands: ` +
    `about ${((4 * entries * perCommand) / 60_000).toFixed(1)} min at ${perCommand.toFixed(1)} ms each`,
);
