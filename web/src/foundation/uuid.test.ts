import { describe, expect, it } from 'vitest';
import { randomUuid } from './uuid';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

/** A crypto object of a page that is not a secure context: no randomUUID. */
function insecureCrypto(fill: (bytes: Uint8Array) => void) {
  return {
    getRandomValues<T extends ArrayBufferView | null>(array: T): T {
      fill(new Uint8Array(array!.buffer));
      return array;
    },
  };
}

describe('randomUuid', () => {
  it.each([
    ['all zero bits', 0x00, '00000000-0000-4000-8000-000000000000'],
    ['all one bits', 0xff, 'ffffffff-ffff-4fff-bfff-ffffffffffff'],
    ['mixed bits', 0xa5, 'a5a5a5a5-a5a5-45a5-a5a5-a5a5a5a5a5a5'],
  ])('sets the version and variant over %s without randomUUID', (_label, byte, expected) => {
    expect(randomUuid(insecureCrypto((bytes) => bytes.fill(byte)))).toBe(expected);
  });

  it('keeps every other random byte in place', () => {
    const uuid = randomUuid(insecureCrypto((bytes) => bytes.forEach((_, index) => (bytes[index] = index * 17))));
    expect(uuid).toBe('00112233-4455-4677-8899-aabbccddeeff');
  });

  it('prefers randomUUID where it exists', () => {
    const source = { ...insecureCrypto(() => {}), randomUUID: () => '11111111-1111-4111-8111-111111111111' };
    expect(randomUuid(source as never)).toBe('11111111-1111-4111-8111-111111111111');
  });

  it('makes distinct version-4 texts from the real generator, with and without randomUUID', () => {
    const fallback = { getRandomValues: globalThis.crypto.getRandomValues.bind(globalThis.crypto) };
    const made = new Set([randomUuid(), randomUuid(), randomUuid(fallback), randomUuid(fallback)]);
    expect(made.size).toBe(4);
    for (const uuid of made) expect(uuid).toMatch(UUID_V4);
  });
});
