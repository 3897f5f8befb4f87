// Sums the results of every suite in a results folder and prints them; the
// last line is "N passed, N failed". A suite that leaves no results of its
// own (a fuzzing run) counts as one test, passed when it exited with 0; a
// suite that failed without counting its failures counts one failure.
// The failed tests are named just above the table, so that the last lines of
// a long run (all a CI page may keep) say what to look at.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
const files = readdirSync(dir);
const suites = new Map();
const failures = [];
const firstLine = (text) =>
  String(text ?? '')
    .trim()
    .split('\n')[0]
    .slice(0, 200);
const add = (name, passed, failed) => {
  const entry = suites.get(name) ?? { passed: 0, failed: 0, counted: false };
  entry.passed += passed;
  entry.failed += failed;
  entry.counted = true;
  suites.set(name, entry);
};

for (const file of files) {
  const path = join(dir, file);
  const name = file.split('.')[0];
  if (file.endsWith('.gtest.json')) {
    const report = JSON.parse(readFileSync(path, 'utf8'));
    let passed = 0;
    let failed = 0;
    for (const group of report.testsuites ?? []) {
      for (const test of group.testsuite ?? []) {
        if (test.result === 'SKIPPED' || test.status === 'NOTRUN') continue;
        if (test.failures?.length) {
          failed++;
          failures.push(`${name}: ${group.name}.${test.name}: ${firstLine(test.failures[0].failure)}`);
        } else passed++;
      }
    }
    add(name, passed, failed);
  } else if (file.endsWith('.tap')) {
    const text = readFileSync(path, 'utf8');
    const pass = Number(/^# pass (\d+)/m.exec(text)?.[1] ?? 0);
    const fail = Number(/^# fail (\d+)/m.exec(text)?.[1] ?? 0);
    const cancelled = Number(/^# cancelled (\d+)/m.exec(text)?.[1] ?? 0);
    add(name, pass, fail + cancelled);
    // Only the innermost failures: a group fails because a test inside it
    // did. A group's own "# Subtest:" line opens it at its own indentation;
    // a deeper "# Subtest:" before its result makes it a group.
    const lines = text.split('\n');
    lines.forEach((line, i) => {
      const m = /^(\s*)not ok \d+ - (.*)$/.exec(line);
      if (!m) return;
      const indent = m[1].length;
      let group = false;
      for (let j = i - 1; j >= 0; j--) {
        const open = /^(\s*)# Subtest:/.exec(lines[j]);
        if (!open) continue;
        if (open[1].length === indent) break;
        if (open[1].length > indent) group = true;
      }
      if (group) return;
      const end = lines.findIndex((l, k) => k > i && /^\s*\.\.\.$/.test(l));
      const block = lines.slice(i, end < 0 ? i + 1 : end);
      const at = block.findIndex((l) => /^\s*error: /.test(l));
      // A message of several lines comes as a YAML block ("error: |-"): its
      // first line is the next one.
      let error = at < 0 ? '' : block[at].replace(/^\s*error: /, '');
      if (/^[|>][-+]?$/.test(error.trim())) error = block[at + 1] ?? '';
      failures.push(`${name}: ${m[2]}${error.trim() ? `: ${firstLine(error)}` : ''}`);
    });
  } else if (file.endsWith('.vitest.json')) {
    const report = JSON.parse(readFileSync(path, 'utf8'));
    // A failed test counts once: vitest also counts its file and each
    // enclosing group among the failed suites. A file that failed with no
    // failed test (an error while loading it, a failed hook) counts once.
    let failed = 0;
    for (const file of report.testResults ?? []) {
      const tests = file.assertionResults ?? [];
      for (const test of tests.filter((t) => t.status === 'failed')) {
        failed++;
        failures.push(`${name}: ${test.fullName}: ${firstLine(test.failureMessages?.[0])}`);
      }
      if (file.status === 'failed' && !tests.some((t) => t.status === 'failed')) {
        failed++;
        failures.push(`${name}: ${file.name}: ${firstLine(file.message)}`);
      }
    }
    add(name, report.numPassedTests ?? 0, failed);
  }
}
for (const file of files.filter((f) => f.endsWith('.exit'))) {
  const name = file.slice(0, -'.exit'.length);
  const code = Number(readFileSync(join(dir, file), 'utf8').trim());
  const entry = suites.get(name);
  if (!entry) add(name, code === 0 ? 1 : 0, code === 0 ? 0 : 1);
  else if (code !== 0 && entry.failed === 0) entry.failed = 1;
}

let passed = 0;
let failed = 0;
console.log('');
if (failures.length) {
  console.log('Failed:');
  for (const line of failures) console.log(`  ${line}`);
  console.log('');
}
for (const [name, entry] of [...suites].sort()) {
  console.log(
    `${name.padEnd(16)} ${String(entry.passed).padStart(5)} passed ${String(entry.failed).padStart(4)} failed`,
  );
  passed += entry.passed;
  failed += entry.failed;
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
