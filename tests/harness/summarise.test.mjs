// The test command's last lines are all a CI page may keep of a long run:
// they must say which tests failed, not only how many.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { repoRoot } from '../support/built.mjs';

function summarise(files) {
  const dir = mkdtempSync(join(tmpdir(), 'summary-'));
  try {
    for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
    return spawnSync('node', [join(repoRoot, 'scripts', 'summarise.mjs'), dir], { encoding: 'utf8' });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const tap = `TAP version 13
# Subtest: a group
    # Subtest: passes
    ok 1 - passes
      ---
      duration_ms: 1
      ...
    # Subtest: breaks
    not ok 2 - breaks
      ---
      duration_ms: 2
      error: 'Expected values to be strictly equal'
      ...
    1..2
not ok 1 - a group
  ---
  error: '1 subtest failed'
  ...
# Subtest: a lone test
not ok 2 - a lone test
  ---
  duration_ms: 3
  ...
# Subtest: a message of several lines
not ok 4 - a message of several lines
  ---
  error: |-
    Expected values to be strictly equal:
    + actual - expected
  ...
# Subtest: after
ok 3 - after
# pass 2
# fail 3
# cancelled 0
`;

const vitest = JSON.stringify({
  numPassedTests: 1,
  numFailedTests: 1,
  // The failed test, its group and its file, and the file that failed alone.
  numFailedTestSuites: 4,
  testResults: [
    {
      name: 'web/tests/browser/a.test.ts',
      status: 'failed',
      message: '',
      assertionResults: [
        { fullName: 'reports screen shows the note', status: 'failed', failureMessages: ['Timeout 30000ms\n  at x'] },
        { fullName: 'other', status: 'passed', failureMessages: [] },
      ],
    },
    { name: 'web/tests/browser/b.test.ts', status: 'failed', message: 'hook timed out', assertionResults: [] },
  ],
});

const gtest = JSON.stringify({
  testsuites: [
    {
      name: 'Queue',
      testsuite: [
        { name: 'KeepsOrder', result: 'COMPLETED' },
        { name: 'Retries', result: 'COMPLETED', failures: [{ failure: 'queue_test.cpp:12\nExpected: 1' }] },
      ],
    },
  ],
});

test('failed tests are named above the totals, group failures left out', () => {
  const run = summarise({
    'desktop.tap': tap,
    'desktop.exit': '1',
    'browser.vitest.json': vitest,
    'browser.exit': '1',
    'native.gtest.json': gtest,
    'native.exit': '1',
    'fuzz.exit': '0',
  });
  assert.equal(run.status, 1);
  const lines = run.stdout.trim().split('\n');
  const failed = lines.slice(lines.indexOf('Failed:') + 1, lines.indexOf(''));
  assert.deepEqual(failed.map((l) => l.trim()).sort(), [
    'browser: reports screen shows the note: Timeout 30000ms',
    'browser: web/tests/browser/b.test.ts: hook timed out',
    'desktop: a lone test',
    'desktop: a message of several lines: Expected values to be strictly equal:',
    "desktop: breaks: 'Expected values to be strictly equal'",
    'native: Queue.Retries: queue_test.cpp:12',
  ]);
  assert.equal(lines.at(-1), '5 passed, 6 failed');
});

test('a green run prints no failure list', () => {
  const run = summarise({ 'paths.tap': '# pass 3\n# fail 0\n', 'paths.exit': '0', 'fuzz.exit': '0' });
  assert.equal(run.status, 0);
  assert.doesNotMatch(run.stdout, /Failed:/);
  assert.equal(run.stdout.trim().split('\n').at(-1), '4 passed, 0 failed');
});
