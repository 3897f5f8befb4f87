// The assistant token and the password change in the real program against
// the stand-in: the token is shown once and stays in no file, no typed
// password is written anywhere under the program's folders, and a password
// change ends the session and its keychain item.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { launch, waitFor } from './driver.mjs';
import { homeAt, inPage as inWindow, keychainItem, seededStandin } from './screens.mjs';

const PASSWORD = 'correct horse battery';
const NEW_PASSWORD = 'un nouveau secret de Camille';

let standin;

seededStandin((started) => {
  standin = started;
});

const js = (value) => JSON.stringify(value);

/** Runs `body` in the main window's page (see `inPage` of screens.mjs), with `button` (by text or label). */
const inPage = (app, body) =>
  inWindow(
    app,
    'main',
    `const button = (label, root = document) => [...root.querySelectorAll('button')].find(
       (b) => b.textContent.trim() === label || b.getAttribute('aria-label') === label);
     ${body}`,
  );

const waitIn = (app, check, what, ms = 10000) =>
  waitFor(async () => (await inPage(app, check).catch(() => false)) || false, ms, what);

const clickButton = (app, label) =>
  waitIn(app, `const b = button(${js(label)}); if (!b || b.disabled) return false; b.click(); return true;`, label);

async function signIn(app, email, password) {
  await waitIn(app, `return text('.auth-card h1') === 'Bon retour.';`, 'the sign-in screen', 15000);
  await inPage(
    app,
    `$('input[name=email]').value = ${js(email)};
     $('input[name=password]').value = ${js(password)};
     $('form.stack-form').requestSubmit();`,
  );
  await waitIn(app, `return (text('.page-heading h1') ?? '').includes('Gardez le fil');`, 'the dashboard', 15000);
}

/** Every file below `dir` whose bytes hold one of `secrets`, with the secret found. */
function filesHolding(dir, secrets) {
  const found = [];
  const visit = (path) => {
    let info;
    try {
      info = statSync(path);
    } catch {
      return;
    }
    if (info.isDirectory()) {
      for (const name of readdirSync(path)) visit(join(path, name));
    } else if (info.isFile()) {
      const bytes = readFileSync(path);
      for (const secret of secrets) {
        // Stored text may be UTF-8 or UTF-16 (WebKit's local storage).
        if (bytes.includes(Buffer.from(secret, 'utf8')) || bytes.includes(Buffer.from(secret, 'utf16le'))) {
          found.push(`${path}: ${secret.slice(0, 12)}…`);
        }
      }
    }
  };
  visit(dir);
  return found;
}

test('the assistant token and the password change leave nothing behind', async () => {
  const home = homeAt(standin.url);
  const app = await launch({ home });
  let token = '';
  try {
    await app.waitForPage('main');
    await signIn(app, 'camille@example.test', PASSWORD);

    // A token: shown once, still shown after the reload that lists it.
    await inPage(
      app,
      `[...document.querySelectorAll('nav .nav-item')].find((b) => b.textContent.includes('Les connexions')).click();`,
    );
    await clickButton(app, 'Créer un accès');
    await waitIn(app, `return $('dialog input[name=name]') !== null;`, 'the token form');
    // Its first field holds the focus, not the dialog's close button: typing goes there.
    assert.equal(await inPage(app, `return document.activeElement === $('dialog input[name=name]');`), true);
    await inPage(app, `$('dialog input[name=name]').value = 'Codex du bureau'; $('dialog form').requestSubmit();`);
    await waitIn(
      app,
      `return [...document.querySelectorAll('.integration-row strong')].some((s) => s.textContent === 'Codex du bureau');`,
      'the new row behind the dialog',
    );
    token = await inPage(app, `return $('dialog textarea.code-input')?.value ?? '';`);
    assert.match(token, /^cvn_mcp_/);
    assert.equal(standin.hooks.store.mcpTokens[0].tokenHash, createHash('sha256').update(token).digest('hex'));
    await clickButton(app, 'J’ai conservé mon jeton');
    await waitIn(app, `return $('dialog') === null;`, 'the dialog closed');
    assert.equal(
      await inPage(
        app,
        `const stored = Object.keys(localStorage).map((key) => key + localStorage.getItem(key)).join();
         return document.documentElement.outerHTML.includes(${js(token)}) || stored.includes(${js(token)});`,
      ),
      false,
    );

    // The password change: back to the sign-in screen, the keychain item gone.
    assert.ok(keychainItem(standin.url), 'the session is in the keychain');
    await inPage(
      app,
      `[...document.querySelectorAll('nav .nav-item')].find((b) => b.textContent.includes('Paramètres')).click();`,
    );
    await waitIn(app, `return $('input[name=currentPassword]') !== null;`, 'the password form');
    // As a member can: once the reload after the token's creation has ended and the button is enabled.
    await waitIn(
      app,
      `return $('input[name=currentPassword]').form.querySelector('button[type=submit]').disabled === false;`,
      'the enabled button',
    );
    await inPage(
      app,
      `$('input[name=currentPassword]').value = ${js(PASSWORD)};
       $('input[name=password]').value = ${js(NEW_PASSWORD)};
       $('input[name=currentPassword]').form.requestSubmit();`,
    );
    await waitIn(app, `return text('.auth-card h1') === 'Bon retour.';`, 'the sign-in screen after the change', 15000);
    await waitFor(() => keychainItem(standin.url) === null, 10000, 'the keychain item removed');
    assert.equal((await app.invoke('main', 'get_connection')).ok.authenticated, false);

    // The new password works.
    await signIn(app, 'camille@example.test', NEW_PASSWORD);
  } finally {
    await app.quit();
  }
  const secrets = [token, PASSWORD, NEW_PASSWORD].filter((secret) => secret !== '');
  assert.deepEqual(
    [home.dirs.XDG_CONFIG_HOME, home.dirs.XDG_DATA_HOME].flatMap((dir) => filesHolding(dir, secrets)),
    [],
  );
});
