// @vitest-environment jsdom
// Code loaded apart: asked once, asked again after a failure, and the page
// change that waits for it.
import { describe, expect, it, vi } from 'vitest';
import { chunk } from './chunk';
import { openWhenLoaded } from './screens';

describe('chunk', () => {
  it('asks for its code once, and again only after a failure', async () => {
    const importer = vi
      .fn<() => Promise<{ name: string }>>()
      .mockRejectedValueOnce(new TypeError('Failed to fetch dynamically imported module'))
      .mockResolvedValue({ name: 'times' });
    const source = chunk(importer);
    await expect(source.load()).rejects.toThrow('Failed to fetch');
    expect(source.module).toBeUndefined();
    const [first, second] = await Promise.all([source.load(), source.load()]);
    expect(first).toBe(second);
    expect(source.module).toEqual({ name: 'times' });
    await source.load();
    expect(importer).toHaveBeenCalledTimes(2);
  });
});

describe('openWhenLoaded', () => {
  it('shows the last page asked while the code of an earlier one was loading', async () => {
    const shown: string[] = [];
    const setPage = (page: string) => shown.push(page);
    openWhenLoaded('reports', setPage);
    openWhenLoaded('dashboard', setPage);
    expect(shown).toEqual(['dashboard']);
    await import('../screens/reports');
    await new Promise((done) => setTimeout(done, 0));
    expect(shown).toEqual(['dashboard']);
    // Now that its code is here, the page opens at once.
    openWhenLoaded('reports', setPage);
    expect(shown).toEqual(['dashboard', 'reports']);
  });
});
