// The benchmark's stand-in for the exports' font loader: the page's own font
// file, at the address the benchmark hands in.
export function loadReportFont(): Promise<Uint8Array> {
  const url = (globalThis as { __CORVALEN_BENCH_FONT__?: string }).__CORVALEN_BENCH_FONT__;
  if (!url) return Promise.reject(new Error('no font address'));
  return fetch(url).then(async (response) => new Uint8Array(await response.arrayBuffer()));
}
