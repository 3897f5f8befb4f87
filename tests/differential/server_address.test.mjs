// Compares the native server-address rule (international names through
// ICU's UTS #46) with the same rule computed on Node's own WHATWG URL parser
// (Ada, with its own UTS #46 code for international names), address by address, over server_addresses.txt (one
// address a line, taken byte for byte but for the final "\n"; the file holds
// raw tabs, carriage returns and other control characters on purpose).
//
// Run: node --test tests/differential/
// The native side is the `server-address-check` program of this clone's
// build directory (CORVALEN_BUILD_DIR, or build/).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { builtFile } from '../support/built.mjs';

const NOT_A_URL = 'Adresse du serveur invalide.';
const NOT_A_SERVER =
  'Utilisez l’adresse HTTPS du serveur, sans chemin. HTTP est accepté uniquement sur cet ordinateur.';
const LOCAL_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]']);

const corpusPath = fileURLToPath(new URL('./server_addresses.txt', import.meta.url));

// The rule, on a URL parsed by Node.
export function expectedLine(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return NOT_A_URL;
  }
  const scheme = url.protocol.slice(0, -1);
  const schemeOk = scheme === 'https' || (scheme === 'http' && LOCAL_HOSTS.has(url.hostname));
  // `search` and `hash` are "" both when there is no query (fragment) and
  // when it is empty, so presence is read from the serialisation instead.
  // In `href` a "#" can only be the fragment's delimiter or inside the
  // fragment (everywhere before it "#" ends the component or is
  // percent-encoded), and a "?" before the fragment can only be the query's
  // delimiter or inside the query, for the same reason.
  const hashAt = url.href.indexOf('#');
  const fragmentPresent = hashAt >= 0;
  const queryPresent = (fragmentPresent ? url.href.slice(0, hashAt) : url.href).includes('?');
  const ok =
    schemeOk &&
    url.username === '' &&
    url.password === '' &&
    !queryPresent &&
    !fragmentPresent &&
    (url.pathname === '' || url.pathname === '/');
  if (!ok) return NOT_A_SERVER;
  return `${scheme}://${url.hostname}${url.port === '' ? '' : `:${url.port}`}`;
}

// Addresses where the native side knowingly answers differently from Node,
// each with both answers and the reason. The test fails if either side
// stops answering as written here.
const DIVERGENCES = new Map([
  [
    'https://١٢٣.com',
    {
      node: 'https://xn--9hbcd.com',
      native: NOT_A_URL,
      why:
        'a label of Arabic-Indic digits only breaks the bidi rule (RFC 5893 rule 1: it must start ' +
        'with L, R or AL), which UTS #46 checks with CheckBidi; ICU checks it, Ada does not',
    },
  ],
  [
    'https://xn--ab-.de',
    {
      node: 'https://xn--ab-.de',
      native: NOT_A_URL,
      why:
        'the Punycode label decodes to ASCII only ("ab"), an error in current UTS #46 that ' +
        'ICU also makes; Ada still accepts it',
    },
  ],
  [
    'https://xn--ls8h-.la',
    { node: 'https://xn--ls8h-.la', native: NOT_A_URL, why: 'decodes to ASCII only ("ls8h"), as above' },
  ],
  [
    'https://xn--n3h-.net',
    { node: 'https://xn--n3h-.net', native: NOT_A_URL, why: 'decodes to ASCII only ("n3h"), as above' },
  ],
  [
    'https://0א.com',
    {
      node: 'https://xn--0-0hc.com',
      native: NOT_A_URL,
      why: 'a right-to-left label starting with a European digit breaks bidi rule 1, as above',
    },
  ],
]);

function readCorpus() {
  const content = readFileSync(corpusPath, 'utf8');
  assert.ok(content.endsWith('\n'), 'the corpus ends with a new line');
  return { content, lines: content.slice(0, -1).split('\n') };
}

function runChecker(input) {
  const checker = builtFile('tests/server-address-check', { target: 'server-address-check' });
  const run = spawnSync(checker, [], { input, encoding: 'utf8', maxBuffer: 1 << 24 });
  assert.equal(run.status, 0, `server-address-check failed: ${run.stderr}`);
  assert.ok(run.stdout.endsWith('\n'));
  return run.stdout.slice(0, -1).split('\n');
}

const show = (text) => JSON.stringify(text);

test('the native rule answers as Node’s URL parser for every address of the corpus', () => {
  const { content, lines } = readCorpus();
  const actual = runChecker(content);
  assert.equal(actual.length, lines.length, 'one answer per address');

  const mismatches = [];
  lines.forEach((text, i) => {
    const node = expectedLine(text);
    const known = DIVERGENCES.get(text);
    const want = known ? known.native : node;
    if (known && node !== known.node) {
      mismatches.push(`line ${i + 1} ${show(text)}: Node now answers ${show(node)}, listed ${show(known.node)}`);
    }
    if (actual[i] !== want) {
      mismatches.push(`line ${i + 1} ${show(text)}: native ${show(actual[i])}, expected ${show(want)}`);
    }
  });
  assert.deepEqual(mismatches, []);
});

test('every listed divergence is in the corpus', () => {
  const { lines } = readCorpus();
  const missing = [...DIVERGENCES.keys()].filter((text) => !lines.includes(text));
  assert.deepEqual(missing, []);
});

test('the corpus covers every kind of answer', () => {
  const { lines } = readCorpus();
  const answers = lines.map(expectedLine);
  assert.ok(answers.includes(NOT_A_URL));
  assert.ok(answers.includes(NOT_A_SERVER));
  assert.ok(answers.some((a) => a.startsWith('https://')));
  assert.ok(answers.some((a) => a.startsWith('http://')));
});

test('the oracle counts an empty query or fragment as present', () => {
  const cases = [
    ['https://example.com?', NOT_A_SERVER],
    ['https://example.com#', NOT_A_SERVER],
    ['https://example.com/', 'https://example.com'],
  ];
  for (const [text, want] of cases) assert.equal(expectedLine(text), want, text);
});
