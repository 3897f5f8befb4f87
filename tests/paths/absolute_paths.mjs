// Finds absolute paths of some machine's checkout in the repository's own
// files. A test or script that reaches into another checkout (say, a build
// that happens to sit in a colleague's folder on the CI machine) passes
// there and fails everywhere else, so the test command refuses them.
//
// What counts: a path under a folder where checkouts live (home folders, the
// administrator's home, mounted volumes, CI work folders), or under this
// clone's own absolute location. System paths (/usr, /etc, /proc, /dev) and
// temporary ones (/tmp, used by documented examples) are fine.
import { spawnSync } from 'node:child_process';
import { readFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';

// Top-level folders that hold people's and CI runners' checkouts.
const CHECKOUT_ROOTS = ['work', 'home', 'root', 'Users', 'mnt', 'srv', 'opt', '__w'];

// A path starts at the beginning of a line or after a character that cannot
// end a word, a variable or an URL's host: "${dir}/home/x", "a.com/home/x"
// and "src/home/x" are relative or remote, not paths of this machine.
const before = String.raw`(?<![\w.~/$})\]-])`;
const rest = String.raw`[^\s'"\`<>|;,)]*`;
const checkoutPath = new RegExp(`${before}/(?:${CHECKOUT_ROOTS.join('|')})(?:/${rest}|(?=[\\s'"\`]|$))`, 'gm');

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The offending paths of `text`, as { line, path } (line numbers from 1).
// `ownRoots` are this clone's absolute locations: any mention of them is
// refused wherever the clone sits.
export function findCheckoutPaths(text, ownRoots = []) {
  const patterns = [checkoutPath];
  for (const root of ownRoots) {
    if (root.length > 1) patterns.push(new RegExp(`${escapeRegExp(root)}(?=[/\\s'"\`]|$)${rest}`, 'gm'));
  }
  const found = new Map();
  for (const pattern of patterns) {
    for (const match of text.matchAll(pattern)) {
      const line = text.slice(0, match.index).split('\n').length;
      found.set(`${line}:${match.index}`, { line, path: match[0] });
    }
  }
  return [...found.values()].sort((a, b) => a.line - b.line);
}

// Every offending path in the files git tracks under `root`, as
// "file:line: path". Binary files (a NUL byte) are skipped.
export function scanTrackedFiles(root) {
  const listed = spawnSync('git', ['ls-files', '-z'], { cwd: root, encoding: 'utf8' });
  if (listed.status !== 0) throw new Error(`git ls-files failed: ${listed.stderr}`);
  const ownRoots = [...new Set([root, realpathSync(root)])];
  const problems = [];
  for (const file of listed.stdout.split('\0').filter(Boolean)) {
    let bytes;
    try {
      bytes = readFileSync(join(root, file));
    } catch {
      continue; // deleted in the working tree, not yet committed
    }
    if (bytes.includes(0)) continue;
    for (const { line, path } of findCheckoutPaths(bytes.toString('utf8'), ownRoots)) {
      problems.push(`${file}:${line}: ${path}`);
    }
  }
  return problems;
}
