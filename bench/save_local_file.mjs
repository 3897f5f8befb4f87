// Peak memory of the program while a page saves a 16 MiB file through
// save_local_file, reported as a ratio to the file's size, for the two ways
// a page can hand the bytes over, measured in the same run:
//   - "array of numbers" (the reference: how the web client sent them
//     before), `Array.from(bytes)` inside the message text;
//   - "Uint8Array" (how it sends them now): the array itself, which the
//     injected bridge sends beside the message text in base64, in parts of
//     1 MiB.
//
//   scripts/desktop-session node bench/save_local_file.mjs [rounds]
//
// Each round and each form starts the program afresh. The page first makes
// the file (as an export would) and holds it; then the peak resident size
// of the UI process and of the web process is reset (/proc/PID/clear_refs)
// and the page invokes save_local_file as the web client does. The growth of
// each process's peak over its size before the call, against the file's
// size, is the figure; the length of all that the page posts is shown
// beside it.
import { readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { patternSource } from '../tests/e2e/byte_pattern.mjs';
import { launch, makeHome } from '../tests/e2e/driver.mjs';

const rounds = Number(process.argv[2] ?? 3);
const SIZE = 16 * 1024 * 1024;
const MiB = 1024 * 1024;

const status = (pid, field) =>
  Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;

function children(pid) {
  return readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .map(Number)
    .filter((child) => {
      try {
        const stat = readFileSync(`/proc/${child}/stat`, 'utf8');
        return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid;
      } catch {
        return false;
      }
    });
}

function webProcess(root) {
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProc')) return pid;
    } catch {
      continue;
    }
    stack.push(...children(pid));
  }
  throw new Error('no web process found');
}

const FORMS = {
  'array of numbers': {
    argument: 'Array.from(window.__benchFile)',
    posted: `JSON.stringify({ cmd: 'save_local_file', args: { filename: 'x', bytes: Array.from(window.__benchFile) } }).length`,
  },
  Uint8Array: {
    argument: 'window.__benchFile',
    posted: `JSON.stringify({ cmd: 'save_local_file', args: { filename: 'x' } }).length + window.__benchFile.toBase64().length`,
  },
};

async function round(form) {
  const home = makeHome();
  const app = await launch({ home });
  try {
    await app.waitForPage('main');
    const web = webProcess(app.pid);
    const posted = await app.eval(
      'main',
      `window.__benchFile = (${patternSource})(${SIZE}); return ${FORMS[form].posted};`,
    );
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const before = {};
    for (const [name, pid] of [
      ['ui', app.pid],
      ['web', web],
    ]) {
      writeFileSync(`/proc/${pid}/clear_refs`, '5'); // the peak starts again from the current size
      before[name] = status(pid, 'VmRSS');
    }
    const target = join(home.dirs.HOME, 'corvalen-copie-locale.json');
    await app.answerSaveDialog(target);
    const answer = await app.eval(
      'main',
      `try {
         return { ok: await window.__CORVALEN__.invoke('save_local_file', { filename: 'corvalen-copie-locale.json', bytes: ${FORMS[form].argument} }) };
       } catch (e) {
         return { err: e };
       }`,
    );
    if (answer.err !== undefined) throw new Error(`save_local_file failed: ${answer.err}`);
    if (statSync(target).size !== SIZE) throw new Error('the saved file is not whole');
    return {
      ui: (status(app.pid, 'VmHWM') - before.ui) / SIZE,
      web: (status(web, 'VmHWM') - before.web) / SIZE,
      posted: posted / SIZE,
    };
  } finally {
    await app.quit();
    home.remove();
  }
}

const results = Object.fromEntries(Object.keys(FORMS).map((form) => [form, []]));
for (let i = 0; i < rounds; i++) for (const form of Object.keys(FORMS)) results[form].push(await round(form));
const median = (form, key) => {
  const values = results[form].map((r) => r[key]).sort((a, b) => a - b);
  return values[Math.floor(values.length / 2)];
};
const summary = (form, key) => {
  const values = results[form].map((r) => r[key]).sort((a, b) => a - b);
  const f = (v) => `${v.toFixed(2)}x`;
  return `min ${f(values[0])}  median ${f(median(form, key))}  max ${f(values.at(-1))}`;
};
console.log(`save_local_file of a ${SIZE / MiB} MiB file, ${rounds} rounds each; peak growth / file size`);
for (const form of Object.keys(FORMS)) {
  console.log(`${form}:`);
  console.log(`  UI process (reads the message): ${summary(form, 'ui')}`);
  console.log(`  web process (the page's call):  ${summary(form, 'web')}`);
  console.log(`  posted text, all posts together: ${summary(form, 'posted')}`);
}
const [reference, now] = Object.keys(FORMS);
console.log(`${now} against ${reference} (medians):`);
for (const key of ['ui', 'web'])
  console.log(`  ${key}: ${(median(now, key) / median(reference, key)).toFixed(3)} of the reference`);
