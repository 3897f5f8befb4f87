// Sums the results of every suite in a results folder and prints them; the
// last line is "N passed, N failed". A suite that leaves no results of its
// own (a fuzzing run) counts as one test, passed when it exited with 0; a
// suite that failed without counting its failures counts one failure.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
const files = readdirSync(dir);
const suites = new Map();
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
        if (test.failures?.length) failed++;
        else passed++;
      }
    }
    add(name, passed, failed);
  } else if (file.endsWith('.tap')) {
    const text = readFileSync(path, 'utf8');
    const pass = Number(/^# pass (\d+)/m.exec(text)?.[1] ?? 0);
    const fail = Number(/^# fail (\d+)/m.exec(text)?.[1] ?? 0);
    const cancelled = Number(/^# cancelled (\d+)/m.exec(text)?.[1] ?? 0);
    add(name, pass, fail + cancelled);
  } else if (file.endsWith('.vitest.json')) {
    const report = JSON.parse(readFileSync(path, 'utf8'));
    add(name, report.numPassedTests ?? 0, (report.numFailedTests ?? 0) + (report.numFailedTestSuites ?? 0));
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
for (const [name, entry] of [...suites].sort()) {
  console.log(`${name.padEnd(16)} ${String(entry.passed).padStart(5)} passed ${String(entry.failed).padStart(4)} failed`);
  passed += entry.passed;
  failed += entry.failed;
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
