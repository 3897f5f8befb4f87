// Peak memory of the program while a page saves a 16 MiB file through
// save_local_file, reported as a ratio to the file's size.
//
//   scripts/desktop-session node bench/save_local_file.mjs [rounds]
//
// The page first makes the file (as an export would) and holds it; then the
// peak resident size of the UI process and of the web process is reset
// (/proc/PID/clear_refs) and the page invokes save_local_file exactly as the
// web client does (the bytes as an array of numbers). The growth of each
// process's peak over its size before the call, against the file's size, is
// the figure; the length of the message text, which the UI process must at
// least receive, is shown beside it as the floor of that side.
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { patternSource } from '../tests/e2e/byte_pattern.mjs';
import { launch, makeHome } from '../tests/e2e/driver.mjs';

const rounds = Number(process.argv[2] ?? 3);
const SIZE = 16 * 1024 * 1024;
const MiB = 1024 * 1024;

const status = (pid, field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;

function children(pid) {
  return readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).map(Number).filter((child) => {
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

async function round() {
  const home = makeHome();
  const app = await launch({ home });
  try {
    await app.waitForPage('main');
    const web = webProcess(app.pid);
    const messageLength = await app.eval(
      'main',
      `window.__benchFile = (${patternSource})(${SIZE});
       return JSON.stringify({ cmd: 'save_local_file', args: { filename: 'x', bytes: Array.from(window.__benchFile) } }).length;`,
    );
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const before = {};
    for (const [name, pid] of [['ui', app.pid], ['web', web]]) {
      writeFileSync(`/proc/${pid}/clear_refs`, '5'); // the peak starts again from the current size
      before[name] = status(pid, 'VmRSS');
    }
    await app.answerSaveDialog(join(home.dirs.HOME, 'corvalen-copie-locale.json'));
    const answer = await app.eval(
      'main',
      `try {
         return { ok: await window.__CORVALEN__.invoke('save_local_file', { filename: 'corvalen-copie-locale.json', bytes: Array.from(window.__benchFile) }) };
       } catch (e) {
         return { err: e };
       }`,
    );
    if (answer.err !== undefined) throw new Error(`save_local_file failed: ${answer.err}`);
    return {
      ui: (status(app.pid, 'VmHWM') - before.ui) / SIZE,
      web: (status(web, 'VmHWM') - before.web) / SIZE,
      message: messageLength / SIZE,
    };
  } finally {
    await app.quit();
    home.remove();
  }
}

const results = [];
for (let i = 0; i < rounds; i++) results.push(await round());
const summary = (key) => {
  const values = results.map((r) => r[key]).sort((a, b) => a - b);
  const f = (v) => `${v.toFixed(2)}x`;
  return `min ${f(values[0])}  median ${f(values[Math.floor(values.length / 2)])}  max ${f(values.at(-1))}`;
};
console.log(`save_local_file of a ${SIZE / MiB} MiB file, ${rounds} rounds; peak growth / file size`);
console.log(`  UI process (reads the message): ${summary('ui')}`);
console.log(`  web process (the page's call):  ${summary('web')}`);
console.log(`  message text (floor of the UI side): ${summary('message')}`);
