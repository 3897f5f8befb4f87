// A large file the page holds (an export, the local copy of the offline
// data) saved through save_local_file and the native save dialog: as the web
// client sends it (the Uint8Array itself, which the bridge passes beside the
// message) and as an older page did (an array of numbers in the message).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { bytePattern, patternSource } from './byte_pattern.mjs';
import { withApp } from './driver.mjs';

const SIZE = 16 * 1024 * 1024;
const digest = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Runs `invoke` on the page with `bytes` (the pattern's typed array) in scope.
const saveScript = (size, argument) =>
  `const bytes = (${patternSource})(${size});
   try {
     return { ok: await window.__CORVALEN__.invoke('save_local_file', { filename: 'corvalen-copie-locale.json', bytes: ${argument} }) };
   } catch (e) {
     return { err: e };
   }`;

test('a 16 MiB file the page holds is saved whole through the save dialog', async () => {
  await withApp({}, async (app) => {
    for (const [form, argument] of [
      ['typed array', 'bytes'],
      ['array of numbers', 'Array.from(bytes)'],
    ]) {
      const target = join(app.home.dirs.HOME, `copie ${form}.json`);
      await app.answerSaveDialog(target);
      assert.deepEqual(await app.eval('main', saveScript(SIZE, argument)), { ok: null }, form);
      assert.equal(statSync(target).size, SIZE, form);
      assert.equal(digest(readFileSync(target)), digest(bytePattern(SIZE)), form);
    }
    // The program is still answering.
    assert.deepEqual(await app.invoke('main', 'show_main'), { ok: null });
  });
});

test('files around the size of one part, a view, and other typed arrays refused', async () => {
  await withApp({}, async (app) => {
    const PART = 1024 * 1024;
    for (const size of [0, 1, PART - 1, PART, PART + 1, 2 * PART, 2 * PART + 2]) {
      const target = join(app.home.dirs.HOME, `taille-${size}.bin`);
      await app.answerSaveDialog(target);
      assert.deepEqual(await app.eval('main', saveScript(size, 'bytes')), { ok: null }, `${size}`);
      assert.equal(digest(readFileSync(target)), digest(bytePattern(size)), `${size}`);
    }

    const target = join(app.home.dirs.HOME, 'vue.bin');
    await app.answerSaveDialog(target);
    assert.deepEqual(await app.eval('main', saveScript(3 * PART, `bytes.subarray(1000, ${2 * PART + 3000})`)), {
      ok: null,
    });
    assert.equal(digest(readFileSync(target)), digest(bytePattern(3 * PART).subarray(1000, 2 * PART + 3000)));

    const refused = 'Commande save_local_file : argument « bytes » refusé (tableau d’octets attendu).';
    const other = join(app.home.dirs.HOME, 'autre.bin');
    await app.answerSaveDialog(other);
    for (const argument of ['new Uint16Array(bytes.buffer)', 'bytes.buffer', "'AQID'"]) {
      assert.deepEqual(await app.eval('main', saveScript(16, argument)), { err: refused }, argument);
    }
    // A buffer given away elsewhere cannot be read: the call fails with a
    // message text, as every failed call does.
    const detached = await app.eval(
      'main',
      `const bytes = new Uint8Array(8);
       structuredClone(bytes.buffer, { transfer: [bytes.buffer] });
       return window.__CORVALEN__.invoke('save_local_file', { filename: 'x.bin', bytes }).then((ok) => ({ ok }), (err) => ({ err }));`,
    );
    assert.equal(typeof detached.err, 'string');
    assert.equal(existsSync(other), false);
  });
});

test('two large files sent at once each reach their own command whole', async () => {
  await withApp({}, async (app) => {
    const target = join(app.home.dirs.HOME, 'second.bin');
    await app.answerSaveDialog(target);
    // The first is refused by its command (a "/" in its name) only once it
    // has arrived whole; the second is saved.
    const answers = await app.eval(
      'main',
      `const bytes = (${patternSource})(${5 * 1024 * 1024});
       const save = (filename, data) => window.__CORVALEN__.invoke('save_local_file', { filename, bytes: data }).then(
         (ok) => ({ ok }),
         (err) => ({ err }),
       );
       return Promise.all([save('a/b.bin', bytes.subarray(7)), save('second.bin', bytes)]);`,
    );
    assert.deepEqual(answers, [{ err: 'Fichier local invalide.' }, { ok: null }]);
    assert.equal(digest(readFileSync(target)), digest(bytePattern(5 * 1024 * 1024)));
  });
});
