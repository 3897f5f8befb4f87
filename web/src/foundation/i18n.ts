// Interface language. Every visible text is written in French where it is used
// and passed through `translate`, which looks the exact French text up in
// `translations` and fills its numbered placeholders.
//
// The language is read once, when this module loads, and never changes while
// the page lives: switching it stores the choice and reloads the page. Loading
// the module also sets the document's language and title and follows a change
// made in another window of the same origin (the desktop's main window and mini
// timer share one local storage). Those page effects run only where a document
// and a window exist, so the module loads quietly under Node.

import { desktopShell } from './bridge';
import type { translations as Dictionary } from './translations';

export type Language = 'fr' | 'en' | 'de';

const STORAGE_KEY = 'corvalen-language';

const LOCALE_TAGS: Record<Language, string> = { fr: 'fr-FR', en: 'en-GB', de: 'de-DE' };

// "{", one or more decimal digits, "}". A leading zero is allowed: {01} is position 1.
const PLACEHOLDER = /\{(\d+)\}/g;

/** "en" or "de" as stored; anything else, nothing stored, or unreadable storage gives "fr". */
export function readStoredLanguage(): Language {
  try {
    // Reading the property itself throws in a page whose storage is blocked.
    const stored = (globalThis as { localStorage?: Storage }).localStorage?.getItem(STORAGE_KEY);
    return stored === 'en' || stored === 'de' ? stored : 'fr';
  } catch {
    return 'fr';
  }
}

const currentLanguage: Language = readStoredLanguage();

// French texts are the keys, so a French page needs no dictionary at all; the
// English and German values load, as their own script, only for a page in
// one of those languages.
let dictionary: typeof Dictionary | null = null;

/**
 * Settles once `translate` can answer in the page's language (at once in
 * French). The page draws after it; should the dictionary fail to load, the
 * texts stay French.
 */
export const dictionaryReady: Promise<void> =
  currentLanguage === 'fr'
    ? Promise.resolve()
    : import('./translations').then((module) => {
        dictionary = module.translations;
      });

/** The language of this page, fixed at load. */
export function getLanguage(): Language {
  return currentLanguage;
}

/** The locale tag used to format dates and numbers in the current language. */
export function getLocaleTag(): string {
  return LOCALE_TAGS[currentLanguage];
}

/**
 * The text in the current language with "{n}" replaced by the value at position n.
 * A text that is not a key stays as written; a placeholder without a value stays
 * visible; inserted values are not scanned again.
 */
export function translate(text: string, ...values: unknown[]): string {
  let base = text;
  // Own keys only: "constructor" or "__proto__" must not reach Object.prototype.
  if (dictionary && Object.hasOwn(dictionary, text)) {
    base = dictionary[text][currentLanguage === 'en' ? 0 : 1];
  }
  return base.replace(PLACEHOLDER, (placeholder: string, digits: string) => {
    const position = Number(digits);
    return position < values.length ? String(values[position]) : placeholder;
  });
}

/**
 * Switches the language: the desktop's native side first (it keeps the choice
 * and redraws the tray menu), then local storage, then a reload that draws
 * every text again. A failure of either of the first two steps rejects and
 * leaves the language as it was; nothing further happens.
 */
export async function setLanguage(code: Language): Promise<void> {
  const shell = desktopShell();
  if (shell) await shell.invoke('set_language', { language: code });
  (globalThis as { localStorage?: Storage }).localStorage!.setItem(STORAGE_KEY, code);
  globalThis.location.reload();
}

function applyToPage(): void {
  if (typeof window === 'undefined' || typeof document === 'undefined') return;
  document.documentElement.lang = currentLanguage;
  const title = () => {
    document.title = 'Corvalen — ' + translate('Le temps de vos projets, ensemble.');
  };
  title();
  dictionaryReady.then(title, () => {});
  // The storage event reaches the other pages of the origin, never the page
  // that made the change. A removed key has no new value and reloads too: the
  // page then starts in French.
  window.addEventListener('storage', (event: StorageEvent) => {
    if (event.key === STORAGE_KEY && event.newValue !== currentLanguage) {
      globalThis.location.reload();
    }
  });
}

applyToPage();
