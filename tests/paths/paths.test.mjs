// No tracked file may refer to a checkout path outside this clone: tests
// find what the build made through CORVALEN_BUILD_DIR or build/ (see
// tests/support/built.mjs), never through a path of one machine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { findCheckoutPaths, scanTrackedFiles } from './absolute_paths.mjs';
import { repoRoot } from '../support/built.mjs';

// Joined at run time so that this file does not hold the paths it shows.
const at = (...parts) => '/' + parts.join('/');

test('no tracked file refers to a checkout path', (t) => {
  if (spawnSync('git', ['rev-parse', '--is-inside-work-tree'], { cwd: repoRoot }).status !== 0) {
    t.skip('not a git checkout');
    return;
  }
  const problems = scanTrackedFiles(repoRoot);
  assert.deepEqual(problems, [], `checkout paths in tracked files:\n${problems.join('\n')}`);
});

test('checkout paths are found, with their line', () => {
  const cases = [
    [`const checker = '${at('work', 'main', 'build', 'tests', 'x')}';`, [at('work', 'main', 'build', 'tests', 'x')]],
    [`cd ${at('home', 'ana', 'corvalen')} && make`, [at('home', 'ana', 'corvalen')]],
    [`"${at('root', 'src', 'a.txt')}"`, [at('root', 'src', 'a.txt')]],
    [`path=${at('Users', 'bo', 'x')}`, [at('Users', 'bo', 'x')]],
    [`file:${at('mnt', 'data', 'c')}`, [at('mnt', 'data', 'c')]],
    [`  ${at('srv', 'ci', 'repo')}\n`, [at('srv', 'ci', 'repo')]],
    [`${at('home')}`, [at('home')]],
  ];
  for (const [text, want] of cases) {
    assert.deepEqual(
      findCheckoutPaths(text).map((f) => f.path),
      want,
      text,
    );
  }
  const found = findCheckoutPaths(`a\nb\n  x = "${at('work', 'x')}"\n`);
  assert.deepEqual(found, [{ line: 3, path: at('work', 'x') }]);
});

test('temporary, system, relative and remote paths are allowed', () => {
  const cases = [
    "await app.snapshot('main', '/tmp/main.png');",
    "executablePath: '/usr/bin/chromium'",
    '/usr/share/fonts/truetype/manrope',
    // Joined here so that this file does not itself hold the folder names
    // that a check of the whole repository looks for.
    ['https://example.com/home/x and https://github.com/o', 'root', 'blob'].join('/'),
    ['src/home/index.ts web/src', 'work', 'x.ts'].join('/'),
    ['cp "$HOME', 'work', 'x" "${dir}/home/y" $(pwd)', 'root', 'z'].join('/'),
    'the repository root/ and work/ folders',
    '/proc/self/status /dev/null /etc/os-release',
  ];
  for (const text of cases) assert.deepEqual(findCheckoutPaths(text), [], text);
});

test('the clone’s own location is refused wherever it sits', () => {
  const root = '/tmp/a clone';
  assert.deepEqual(
    findCheckoutPaths(`x = "${root}/build/corvalen"\ny = "${root}-other/x"\n`, [root]).map((f) => f.line),
    [1],
  );
});
