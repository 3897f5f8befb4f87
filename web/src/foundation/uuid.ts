// Random version-4 UUIDs.
//
// `crypto.randomUUID` exists only in secure contexts, so a browser talking to
// a company server over plain HTTP does not have it; `getRandomValues` is
// available everywhere, so it is the fallback.

type RandomSource = Pick<Crypto, 'getRandomValues'> & { randomUUID?: () => string };

const HEX = Array.from({ length: 256 }, (_, byte) => byte.toString(16).padStart(2, '0'));

export function randomUuid(source: RandomSource | undefined = globalThis.crypto): string {
  if (!source) throw new Error('Aucun générateur aléatoire sûr n’est disponible.');
  if (typeof source.randomUUID === 'function') return source.randomUUID();
  const bytes = source.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40; // version 4
  bytes[8] = (bytes[8] & 0x3f) | 0x80; // variant 10xx
  const hex = Array.from(bytes, (byte) => HEX[byte]);
  return [
    hex.slice(0, 4).join(''),
    hex.slice(4, 6).join(''),
    hex.slice(6, 8).join(''),
    hex.slice(8, 10).join(''),
    hex.slice(10, 16).join(''),
  ].join('-');
}
