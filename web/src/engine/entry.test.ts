// The engine's entry keeps the local exports out of the engine itself: the
// exports module (and with it the loaders of the PDF and zip writers) is
// loaded by the first export, not by the page's engine.
import { expect, it, vi } from 'vitest';

const loaded = vi.hoisted(() => ({ exports: false }));

vi.mock('./exports', async (original) => {
  loaded.exports = true;
  return original();
});

it('loads the exports module only when a file is taken or made', async () => {
  const entry = await import('./index');
  const engine = entry.pageEngine();
  expect(loaded.exports).toBe(false);

  await expect(engine.takeLocalFile('local:unknown')).rejects.toThrow('Préparez à nouveau le téléchargement local.');
  expect(loaded.exports).toBe(true);
});
