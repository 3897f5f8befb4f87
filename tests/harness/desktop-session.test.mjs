// scripts/desktop-session runs a command in a private desktop session with a
// temporary home: the command's exit status and the signals sent to the
// script must come through as if the command ran alone, and the home must be
// gone afterwards, whichever way the command ended.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { repoRoot } from '../support/built.mjs';

const script = join(repoRoot, 'scripts', 'desktop-session');

/**
 * Starts the script with a temporary folder of its own (other runs on the
 * machine make and remove homes in the shared one). `ended` answers how it
 * ended, what it printed, what is left in the folder and which processes
 * still live in a home made there.
 */
function start(args) {
  const folder = mkdtempSync(join(tmpdir(), 'desktop-session-test-'));
  const child = spawn(script, args, { env: { ...process.env, TMPDIR: folder }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  // Not 'close': a process left running would hold the pipes open.
  const ended = new Promise((resolve) =>
    child.on('exit', (code, signal) => {
      child.stdout.destroy();
      child.stderr.destroy();
      resolve({ code, signal, output, left: readdirSync(folder), running: livingIn(folder) });
    }),
  );
  const done = () => {
    for (const pid of livingIn(folder)) process.kill(pid, 'SIGKILL');
    rmSync(folder, { recursive: true, force: true });
  };
  return { child, folder, ended, done };
}

/** The processes whose home is inside `folder`, with their command line. */
function livingIn(folder) {
  return readdirSync('/proc')
    .filter((pid) => /^\d+$/.test(pid))
    .filter((pid) => {
      try {
        const home = readFileSync(`/proc/${pid}/environ`, 'utf8')
          .split('\0')
          .find((line) => line.startsWith('HOME='));
        return home?.startsWith(`HOME=${folder}/`) ?? false;
      } catch {
        return false; // ended meanwhile, or not ours to read
      }
    })
    .map(Number);
}

for (const [what, args, code] of [
  ['a command that succeeds', ['--no-display', 'true'], 0],
  ['a command that fails', ['--no-display', 'false'], 1],
  ['a command ending with its own status', ['--no-display', 'sh', '-c', 'exit 7'], 7],
  ['a command on the display', ['sh', '-c', 'test -n "$DISPLAY" && exit 3'], 3],
]) {
  test(`${what}: its exit status comes through and the home is removed`, async () => {
    const run = start(args);
    try {
      const { code: got, signal, output, left, running } = await run.ended;
      assert.deepEqual({ code: got, signal }, { code, signal: null }, output);
      assert.deepEqual({ left, running }, { left: [], running: [] });
    } finally {
      run.done();
    }
  });
}

test('a signal sent to the script ends the command and the script by it, and the home is removed', async () => {
  const run = start(['--no-display', 'sh', '-c', 'touch "$HOME/started"; exec sleep 60']);
  try {
    const started = () => readdirSync(run.folder).some((name) => existsSync(join(run.folder, name, 'started')));
    for (let waited = 0; !started(); waited += 50) {
      assert.ok(waited < 20_000, 'the command never started');
      await sleep(50);
    }
    run.child.kill('SIGTERM');
    const { code, signal, output, left, running } = await run.ended;
    assert.deepEqual({ code, signal }, { code: null, signal: 'SIGTERM' }, output);
    assert.deepEqual({ left, running }, { left: [], running: [] });
  } finally {
    run.done();
  }
});
