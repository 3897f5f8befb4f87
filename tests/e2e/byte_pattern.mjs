// The same pseudo-random bytes in Node and in a page (xorshift32): every
// value from 0 to 255 occurs, so a file sent as an array of numbers has one
// to three digits a byte, as a real export does.
export const patternSource = `(size) => {
  const bytes = new Uint8Array(size);
  let x = 2463534242;
  for (let i = 0; i < size; i++) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    bytes[i] = x & 255;
  }
  return bytes;
}`;

// Runs in Node.
export const bytePattern = (0, eval)(patternSource);
