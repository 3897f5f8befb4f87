import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translations } from './translations';

type I18n = typeof import('./i18n');

const KEY = 'corvalen-language';

interface FakeStorage {
  items: Map<string, string>;
  getItem: (key: string) => string | null;
  setItem: (key: string, value: string) => void;
}

function fakeStorage(stored?: string | null): FakeStorage {
  const items = new Map<string, string>();
  if (stored != null) items.set(KEY, stored);
  return {
    items,
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
  };
}

interface FakePage {
  document: { documentElement: { lang: string }; title: string };
  storageListeners: Array<(event: { key: string | null; newValue: string | null }) => void>;
  reload: ReturnType<typeof vi.fn>;
}

// A window, a document and a location just big enough for the module's load-time effects.
function installPage(): FakePage {
  const page: FakePage = {
    document: { documentElement: { lang: '' }, title: '' },
    storageListeners: [],
    reload: vi.fn(),
  };
  vi.stubGlobal('document', page.document);
  vi.stubGlobal('window', {
    addEventListener: (type: string, listener: FakePage['storageListeners'][number]) => {
      if (type === 'storage') page.storageListeners.push(listener);
    },
  });
  vi.stubGlobal('location', { reload: page.reload });
  return page;
}

// The module reads the language once at load, so each scenario loads a fresh copy.
async function load(stored?: string | null): Promise<I18n> {
  vi.stubGlobal('localStorage', fakeStorage(stored));
  vi.resetModules();
  const i18n = await import('./i18n');
  await i18n.dictionaryReady;
  return i18n;
}

beforeEach(() => {
  vi.resetModules();
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('translate', () => {
  it('keeps French as written and looks English and German up by the exact French text', async () => {
    const cases: Array<[string | null, string, unknown[], string]> = [
      [null, 'Mon espace ', [], 'Mon espace '],
      ['en', 'Mon espace ', [], 'My workspace '],
      ['de', 'Mon espace ', [], 'Mein Arbeitsbereich '],
      ['fr', '{0} temps en attente d’envoi.', [3], '3 temps en attente d’envoi.'],
      ['en', '{0} temps en attente d’envoi.', [3], '3 time entry/entries waiting to sync.'],
      ['de', '{0} temps en attente d’envoi.', [3], '3 Zeiteintrag/Zeiteinträge warten auf Übertragung.'],
      ['en', 'Résoudre le chronomètre de {0}', ['Ada'], 'Resolve Ada’s timer'],
      ['de', 'Configurer {0}', ['Ollama'], 'Ollama konfigurieren'],
    ];
    for (const [stored, text, values, expected] of cases) {
      const { translate } = await load(stored);
      expect(translate(text, ...values), `${stored}: ${text}`).toBe(expected);
    }
  });

  it('gives the product line with its middle dot the same in every language', async () => {
    for (const stored of ['fr', 'en', 'de']) {
      const { translate } = await load(stored);
      expect(translate('Corvalen · {0}/{1}', 2, 5)).toBe('Corvalen · 2/5');
      expect(translate('{0}h {1}', 1, '30')).toBe('1h 30');
    }
  });

  it('fills placeholders in one pass, by position, leaving the others as written', async () => {
    const { translate } = await load('en');
    const cases: Array<[string, unknown[], string]> = [
      ['{0}-{1}-{0}', ['a', 'b'], 'a-b-a'],
      ['{01} then {00}', ['zero', 'one'], 'one then zero'],
      ['{1}{0}', [7, 8], '87'],
      ['{2} of {0} and {1}', ['x', 'y'], '{2} of x and y'],
      ['{10}', Array.from({ length: 10 }, (_, i) => i), '{10}'],
      ['{99999999999999999999}', ['x'], '{99999999999999999999}'],
      ['{0}', ['{1}', 'never'], '{1}'],
      ['{0} and {1}', ['{1}', 'second'], '{1} and second'],
      ['{0}|{1}|{2}|{3}', [null, undefined, true, 4.5], 'null|undefined|true|4.5'],
      ['{ 0} {-1} {a} {}', ['x'], '{ 0} {-1} {a} {}'],
      ['no placeholder', ['unused'], 'no placeholder'],
      ['{0}', [], '{0}'],
    ];
    for (const [text, values, expected] of cases) {
      expect(translate(text, ...values), text).toBe(expected);
    }
  });

  it('returns unknown texts unchanged, prototype names included', async () => {
    const { translate } = await load('de');
    for (const text of ['Texte inconnu', 'constructor', '__proto__', 'toString', 'hasOwnProperty']) {
      expect(translate(text)).toBe(text);
    }
  });

  it('matches keys exactly: no trimming, case folding or apostrophe normalising', async () => {
    const { translate } = await load('en');
    const cases: Array<[string, string]> = [
      ['Mon espace ', 'My workspace '],
      ['Mon espace', 'Mon espace'],
      [' Mon espace ', ' Mon espace '],
      ['BONJOUR, ', 'HELLO, '],
      ['BONJOUR,', 'HELLO,'],
      ['bonjour, ', 'bonjour, '],
      ['Vue d’ensemble', 'Overview'],
      ["Vue d'ensemble", "Vue d'ensemble"],
      ['Rechercher un projet…', 'Search for a project…'],
      ['Rechercher un projet...', 'Rechercher un projet...'],
      ['de « ', 'for “'],
      ['de «', 'de «'],
    ];
    for (const [text, expected] of cases) {
      expect(translate(text), JSON.stringify(text)).toBe(expected);
    }
  });

  it('leaves an already translated text unchanged when it is translated again', async () => {
    for (const stored of ['en', 'de']) {
      const { translate } = await load(stored);
      for (const key of Object.keys(translations)) {
        const once = translate(key);
        expect(translate(once), `${stored}: ${key}`).toBe(once);
      }
    }
  });
});

describe('readStoredLanguage, getLanguage and getLocaleTag', () => {
  it('answers the stored language and its locale tag, French for anything else', async () => {
    const cases: Array<[string | null, string, string]> = [
      ['en', 'en', 'en-GB'],
      ['de', 'de', 'de-DE'],
      ['fr', 'fr', 'fr-FR'],
      [null, 'fr', 'fr-FR'],
      ['es', 'fr', 'fr-FR'],
      ['EN', 'fr', 'fr-FR'],
      ['en-US', 'fr', 'fr-FR'],
      [' de', 'fr', 'fr-FR'],
      ['', 'fr', 'fr-FR'],
    ];
    for (const [stored, language, tag] of cases) {
      const i18n = await load(stored);
      expect([i18n.readStoredLanguage(), i18n.getLanguage(), i18n.getLocaleTag()], String(stored)).toEqual([
        language,
        language,
        tag,
      ]);
    }
  });

  it('gives French without local storage, or when reading it throws', async () => {
    vi.resetModules();
    const withoutStorage = await import('./i18n');
    expect(withoutStorage.readStoredLanguage()).toBe('fr');
    expect(withoutStorage.getLanguage()).toBe('fr');

    vi.stubGlobal('localStorage', {
      getItem: () => {
        throw new Error('SecurityError');
      },
    });
    vi.resetModules();
    const throwingGetItem = await import('./i18n');
    expect(throwingGetItem.readStoredLanguage()).toBe('fr');

    Object.defineProperty(globalThis, 'localStorage', {
      configurable: true,
      get: () => {
        throw new Error('SecurityError');
      },
    });
    try {
      vi.resetModules();
      const throwingProperty = await import('./i18n');
      expect(throwingProperty.readStoredLanguage()).toBe('fr');
      expect(throwingProperty.getLocaleTag()).toBe('fr-FR');
    } finally {
      delete (globalThis as { localStorage?: unknown }).localStorage;
    }
  });

  it('reads the language once: a later stored value does not change this page', async () => {
    const storage = fakeStorage('de');
    vi.stubGlobal('localStorage', storage);
    vi.resetModules();
    const { dictionaryReady, getLanguage, readStoredLanguage, translate } = await import('./i18n');
    await dictionaryReady;
    storage.items.set(KEY, 'en');
    expect(readStoredLanguage()).toBe('en');
    expect(getLanguage()).toBe('de');
    expect(translate('Fermer')).toBe('Schließen');
  });
});

describe('page effects at load', () => {
  it('loads without a document or window and touches nothing', async () => {
    const { translate } = await load('en');
    expect(translate('Fermer')).toBe('Close');
  });

  it('sets the document language and the translated title', async () => {
    const cases: Array<[string | null, string, string]> = [
      [null, 'fr', 'Corvalen — Le temps de vos projets, ensemble.'],
      ['en', 'en', 'Corvalen — Your project time, together.'],
      ['de', 'de', 'Corvalen — Die Zeit Ihrer Projekte, gemeinsam.'],
    ];
    for (const [stored, lang, title] of cases) {
      const page = installPage();
      await load(stored);
      expect(page.document.documentElement.lang).toBe(lang);
      expect(page.document.title).toBe(title);
      expect(page.storageListeners).toHaveLength(1);
    }
  });

  it('reloads when another window changes or removes the stored language', async () => {
    const cases: Array<[string, string | null, string | null, boolean]> = [
      // current language, changed key, new value, reloads
      ['en', KEY, 'de', true],
      ['en', KEY, 'fr', true],
      ['en', KEY, null, true],
      ['fr', KEY, null, true],
      ['en', KEY, 'en', false],
      ['fr', KEY, 'fr', false],
      ['en', 'another-key', 'de', false],
      ['en', null, null, false],
    ];
    for (const [current, key, newValue, reloads] of cases) {
      const page = installPage();
      await load(current);
      page.storageListeners[0]({ key, newValue });
      expect(page.reload.mock.calls.length, `${current} ${key} ${newValue}`).toBe(reloads ? 1 : 0);
    }
  });
});

describe('setLanguage', () => {
  function deferred(): { promise: Promise<unknown>; resolve: () => void; reject: (reason: unknown) => void } {
    let resolve!: () => void;
    let reject!: (reason: unknown) => void;
    const promise = new Promise<unknown>((ok, fail) => {
      resolve = () => ok(null);
      reject = fail;
    });
    return { promise, resolve, reject };
  }

  async function loadPage(stored: string | null): Promise<{ i18n: I18n; page: FakePage; storage: FakeStorage }> {
    const page = installPage();
    const storage = fakeStorage(stored);
    vi.stubGlobal('localStorage', storage);
    vi.resetModules();
    const i18n = await import('./i18n');
    await i18n.dictionaryReady;
    return { i18n, page, storage };
  }

  it('in a browser stores the code and reloads, without calling the shell', async () => {
    const { i18n, page, storage } = await loadPage('fr');
    await i18n.setLanguage('de');
    expect(storage.items.get(KEY)).toBe('de');
    expect(page.reload).toHaveBeenCalledTimes(1);
    expect(i18n.getLanguage()).toBe('fr');
  });

  it('ignores an injected object whose desktop flag is not true', async () => {
    const invoke = vi.fn(async () => null);
    vi.stubGlobal('__CORVALEN__', { desktop: 'yes', invoke });
    const { i18n, storage } = await loadPage('fr');
    await i18n.setLanguage('en');
    expect(invoke).not.toHaveBeenCalled();
    expect(storage.items.get(KEY)).toBe('en');
  });

  it('in the desktop waits for the native command, then stores, then reloads', async () => {
    const order: string[] = [];
    const native = deferred();
    const invoke = vi.fn((command: string, args: Record<string, unknown>) => {
      order.push(`invoke ${command} ${JSON.stringify(args)}`);
      return native.promise;
    });
    vi.stubGlobal('__CORVALEN__', { desktop: true, invoke });
    const { i18n, page, storage } = await loadPage('fr');
    const setItem = storage.setItem;
    storage.setItem = (key, value) => {
      order.push(`store ${key}=${value}`);
      setItem(key, value);
    };
    page.reload.mockImplementation(() => order.push('reload'));

    const switching = i18n.setLanguage('en');
    await Promise.resolve();
    expect(order).toEqual(['invoke set_language {"language":"en"}']);
    expect(storage.items.get(KEY)).toBe('fr');

    native.resolve();
    await switching;
    expect(order).toEqual(['invoke set_language {"language":"en"}', 'store corvalen-language=en', 'reload']);
  });

  it('stops when the native command fails: nothing stored, no reload', async () => {
    const invoke = vi.fn(() => Promise.reject('Langue invalide.'));
    vi.stubGlobal('__CORVALEN__', { desktop: true, invoke });
    const { i18n, page, storage } = await loadPage('de');
    await expect(i18n.setLanguage('en')).rejects.toBe('Langue invalide.');
    expect(storage.items.get(KEY)).toBe('de');
    expect(page.reload).not.toHaveBeenCalled();
    expect(i18n.getLanguage()).toBe('de');
  });

  it('stops when local storage cannot be written or is missing: no reload', async () => {
    const { i18n, page, storage } = await loadPage('fr');
    storage.setItem = () => {
      throw new Error('QuotaExceededError');
    };
    await expect(i18n.setLanguage('en')).rejects.toThrow('QuotaExceededError');
    expect(page.reload).not.toHaveBeenCalled();

    vi.unstubAllGlobals();
    const bare = installPage();
    vi.resetModules();
    const withoutStorage = await import('./i18n');
    await expect(withoutStorage.setLanguage('de')).rejects.toThrow();
    expect(bare.reload).not.toHaveBeenCalled();
  });
});

describe('loading the dictionary', () => {
  afterEach(() => {
    vi.doUnmock('./translations');
  });

  it('loads nothing for a French page, and falls back to French when the load fails', async () => {
    let loads = 0;
    vi.doMock('./translations', () => {
      loads += 1;
      throw new Error('not for this page');
    });
    const french = await load('fr');
    expect(loads).toBe(0);
    expect(french.translate('Fermer')).toBe('Fermer');

    vi.stubGlobal('localStorage', fakeStorage('en'));
    vi.resetModules();
    const english = await import('./i18n');
    await expect(english.dictionaryReady).rejects.toThrow();
    expect(loads).toBe(1);
    expect(english.translate('Fermer')).toBe('Fermer');
  });
});

describe('the dictionary', () => {
  // Entries that read the same in French, English and German.
  const IDENTICAL = [
    'CSV',
    'PDF',
    'Claude Code',
    'Codex & Claude Code',
    'Pause',
    'Corvalen · {0}/{1}',
    '{0} min',
    '{0}h {1}',
  ];
  // Words that English writes exactly as French does; German still differs.
  const SAME_IN_ENGLISH = ['Actions', 'Active', 'Date', 'Description', 'note(s)'];

  const entries = Object.entries(translations);

  function placeholders(text: string): string[] {
    return (text.match(/\{\d+\}/g) ?? []).sort();
  }

  // The spaces a value must keep at its edges. A key ending in "« " or starting
  // with " »" holds French typography: English and German quotation marks take no
  // inner space, so that space is not a joining space.
  function edges(text: string, french: boolean): [string, string] {
    let body = text;
    if (french) body = body.replace(/« $/, '«').replace(/^ »/, '»');
    return [/^\s*/.exec(body)![0], /\s*$/.exec(body)![0]];
  }

  it('holds 534 distinct French keys, the empty text among them', () => {
    expect(entries).toHaveLength(534);
    expect(Object.hasOwn(translations, '')).toBe(true);
    expect(translations['']).toEqual(['', '']);
  });

  it('has an English and a German text for every key but the empty one', () => {
    const missing = entries.filter(([key, [en, de]]) => key !== '' && (en.trim() === '' || de.trim() === ''));
    expect(missing).toEqual([]);
  });

  it('keeps every placeholder of the key, as many times as the key has it', () => {
    const wrong = entries.filter(([key, [en, de]]) => {
      const expected = placeholders(key).join();
      return placeholders(en).join() !== expected || placeholders(de).join() !== expected;
    });
    expect(wrong).toEqual([]);
  });

  it('keeps the spaces at the edges of fragments that are joined to names or values', () => {
    const wrong = entries.filter(([key, [en, de]]) => {
      const expected = edges(key, true).join('|');
      return edges(en, false).join('|') !== expected || edges(de, false).join('|') !== expected;
    });
    expect(wrong).toEqual([]);
  });

  it('translates every entry except those that read the same in all three languages', () => {
    for (const key of IDENTICAL) expect(translations[key], key).toEqual([key, key]);
    for (const key of SAME_IN_ENGLISH) {
      expect(translations[key][0], key).toBe(key);
      expect(translations[key][1], key).not.toBe(key);
    }
    const untranslated = entries.filter(
      ([key, [en, de]]) =>
        key !== '' && !IDENTICAL.includes(key) && ((en === key && !SAME_IN_ENGLISH.includes(key)) || de === key),
    );
    expect(untranslated).toEqual([]);
  });

  it('uses each language’s own quotation marks and typographic apostrophes', () => {
    const wrong = entries.filter(([key, [en, de]]) => {
      const all = key + en + de;
      if (all.includes("'") || all.includes('\u00a0') || all.includes('\u202f')) return true;
      if (/[«»]/.test(en + de)) return true;
      if (key.includes('«') && !(en.includes('“') && de.includes('„'))) return true;
      if (key.includes('»') && !(en.includes('”') && de.includes('“'))) return true;
      return false;
    });
    expect(wrong).toEqual([]);
  });
});
