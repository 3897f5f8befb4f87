// Drives the real program in end-to-end tests: starts corvalen-test-host
// (the shipped start-up plus a control socket) with a temporary home, runs
// scripts in its windows, lists the windows, takes snapshots and clicks the
// tray. Needs a display (Xvfb) and a D-Bus session; see scripts/test.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, chmodSync, readFileSync, readdirSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { builtFile } from '../support/built.mjs';

export { buildDir } from '../support/built.mjs';
// Looked up when used, so a missing build fails the test that needs it with
// the build step to run, not the whole file at import.
export const hostPath = () => builtFile('tests/corvalen-test-host', { target: 'corvalen-test-host' });
export const programPath = () => builtFile('corvalen', { target: 'corvalen' });

// Homes made by this process, removed when it ends.
const madeHomes = [];
process.on('exit', () => madeHomes.forEach((home) => home.remove()));

// A fresh home: every XDG directory inside it, so WebKit, GTK and the
// program write nowhere else. It is removed when the test process ends.
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'corvalen-home-'));
  const dirs = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local/state'),
    XDG_RUNTIME_DIR: join(home, 'run'),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  chmodSync(dirs.XDG_RUNTIME_DIR, 0o700);
  const made = {
    dirs,
    configDir: join(dirs.XDG_CONFIG_HOME, 'com.corvalen.desktop'),
    remove: () => rmSync(home, { recursive: true, force: true }),
  };
  madeHomes.push(made);
  return made;
}

export function programEnv(home, extra = {}) {
  const env = { ...process.env, ...home.dirs, ...extra };
  // The web process sandbox needs user namespaces; CI containers may lack them.
  if (process.env.CORVALEN_TEST_NO_SANDBOX === '1') env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';
  env.GDK_BACKEND = 'x11';
  env.NO_AT_BRIDGE = '1';
  return env;
}

class Control {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.waiting = new Map();
    let pending = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      pending += chunk;
      let newline;
      while ((newline = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, newline);
        pending = pending.slice(newline + 1);
        const answer = JSON.parse(line);
        const waiter = this.waiting.get(answer.id);
        if (!waiter) continue;
        this.waiting.delete(answer.id);
        if ('err' in answer) waiter.reject(new Error(answer.err));
        else waiter.resolve(answer.ok);
      }
    });
    socket.on('close', () => {
      for (const waiter of this.waiting.values()) waiter.reject(new Error('program ended'));
      this.waiting.clear();
    });
  }
  request(op, fields = {}) {
    const id = this.nextId++;
    return new Promise((resolvePromise, reject) => {
      this.waiting.set(id, { resolve: resolvePromise, reject });
      this.socket.write(JSON.stringify({ id, op, ...fields }) + '\n');
    });
  }
}

async function connectTo(path, child, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`program exited with ${child.exitCode}: ${child.stderrText}`);
    if (existsSync(path)) {
      try {
        return await new Promise((res, rej) => {
          const socket = connect(path, () => res(socket));
          socket.once('error', rej);
        });
      } catch {
        // not listening yet
      }
    }
    await sleep(50);
  }
  throw new Error('the program did not open its control socket');
}

// Starts the program. Options: home (from makeHome; a new one otherwise),
// env (extra variables).
export async function launch({ home = makeHome(), env = {}, timeoutMs = 20000 } = {}) {
  const socketPath = join(home.dirs.XDG_RUNTIME_DIR, `control-${process.pid}-${Date.now()}.sock`);
  const child = spawn(hostPath(), [socketPath], { env: programEnv(home, env), stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderrText = '';
  child.stdout.on('data', () => {});
  child.stderr.on('data', (chunk) => {
    child.stderrText += chunk;
  });
  const exited = new Promise((res) => child.once('exit', (code, signal) => res({ code, signal })));
  const control = new Control(await connectTo(socketPath, child, timeoutMs));
  const app = {
    home,
    child,
    exited,
    pid: child.pid,
    request: (op, fields) => control.request(op, fields),
    // Runs `script` as the body of an async function in the window's page.
    eval: (window, script) => control.request('eval', { window, script }),
    windows: () => control.request('windows'),
    window: async (label) => (await control.request('windows')).find((w) => w.label === label),
    snapshot: (window, path) => control.request('snapshot', { window, path }),
    // What the display shows of the window: { width, height, colors }.
    screen: (window, path = '') => control.request('screen', { window, path }),
    tray: () => control.request('tray'),
    trayClick: (item) => control.request('tray-click', { item }),
    close: (window) => control.request('close', { window }),
    minimize: (window) => control.request('minimize', { window }),
    resize: (window, width, height) => control.request('resize', { window, width, height }),
    session: () => control.request('session'),
    answerSaveDialog: (path) => control.request('save-dialog', { path }),
    // Invokes a native command from a window's page, as the web client does.
    invoke: (window, command, args = {}) =>
      control.request('eval', {
        window,
        script: `try { return { ok: await window.__CORVALEN__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}) }; } catch (e) { return { err: e }; }`,
      }),
    // Waits until the page of a window has loaded with the shell's bridge.
    waitForPage: (window = 'main', ms = 15000) =>
      waitFor(
        async () => {
          try {
            return await control.request('eval', {
              window,
              script: "return document.readyState === 'complete' && !!window.__CORVALEN__",
            });
          } catch {
            return false;
          }
        },
        ms,
        `page of ${window}`,
      ),
    quit: async () => {
      if (child.exitCode !== null) return exited;
      control.request('quit').catch(() => {});
      return exited;
    },
    kill: () => {
      child.kill('SIGKILL');
      return exited;
    },
  };
  return app;
}

// Runs `body` with a started program whose main page has loaded, and quits
// it afterwards whatever happens.
export async function withApp(options, body) {
  const app = await launch(options);
  try {
    await app.waitForPage('main');
    return await body(app);
  } finally {
    await app.quit();
  }
}

// Polls `check` until it answers a truthy value.
export async function waitFor(check, ms = 10000, what = 'condition') {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// Every process below `pid` (children, their children…), as
// [{ pid, name }], from /proc.
export function descendants(pid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      const parent = Number(stat.slice(close + 2).split(' ')[1]);
      if (!parents.has(parent)) parents.set(parent, []);
      parents.get(parent).push({ pid: Number(entry), name });
    } catch {
      // gone
    }
  }
  const found = [];
  const stack = [pid];
  while (stack.length) {
    for (const child of parents.get(stack.pop()) ?? []) {
      found.push(child);
      stack.push(child.pid);
    }
  }
  return found;
}

// Runs the shipped program itself with the same home (a second launch).
export function runProgram(home, { timeoutMs = 15000 } = {}) {
  const result = spawnSync(programPath(), [], { env: programEnv(home), timeout: timeoutMs, encoding: 'utf8' });
  return { code: result.status, signal: result.signal, stderr: result.stderr };
}
