// A large file the page holds (an export, the local copy of the offline
// data) saved through save_local_file and the native save dialog, as the web
// client sends it: the bytes as an array of numbers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { bytePattern, patternSource } from './byte_pattern.mjs';
import { withApp } from './driver.mjs';

const SIZE = 16 * 1024 * 1024;

test('a 16 MiB file the page holds is saved whole through the save dialog', async () => {
  await withApp({}, async (app) => {
    const target = join(app.home.dirs.HOME, 'corvalen-copie-locale.json');
    await app.answerSaveDialog(target);
    const answer = await app.eval(
      'main',
      `const bytes = (${patternSource})(${SIZE});
       try {
         return { ok: await window.__CORVALEN__.invoke('save_local_file', { filename: 'corvalen-copie-locale.json', bytes: Array.from(bytes) }) };
       } catch (e) {
         return { err: e };
       }`,
    );
    assert.deepEqual(answer, { ok: null });
    assert.equal(statSync(target).size, SIZE);
    const digest = (bytes) => createHash('sha256').update(bytes).digest('hex');
    assert.equal(digest(readFileSync(target)), digest(bytePattern(SIZE)));
    // The program is still answering.
    assert.deepEqual(await app.invoke('main', 'show_main'), { ok: null });
  });
});
