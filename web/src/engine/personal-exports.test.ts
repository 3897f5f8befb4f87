// "/exports" in the personal space goes through the report and the local
// exports made on the computer; both are stood in for here, so that only
// what the personal space hands them, and that it writes nothing, is tested.
import { describe, expect, it, vi } from 'vitest';
import { makeWorld, START } from '../testing/engine/world';
import type { LocalDocument } from './types';

const calls = vi.hoisted(() => ({ report: [] as unknown[][], export: [] as unknown[][] }));

vi.mock('./report', () => ({
  buildMonthlyReport: (...args: unknown[]) => {
    calls.report.push(args);
    return { month: args[1], made: 'on the computer' };
  },
}));

vi.mock('./exports', () => ({
  localExport: async (...args: unknown[]) => {
    calls.export.push(args);
    return { url: 'local:ticket', filename: 'corvalen-2025-03.zip' };
  },
}));

describe('a local export of the personal space', () => {
  it('hands the stored document, the month and now to the report, and the format to the export', async () => {
    const world = makeWorld();
    const engine = world.window();
    await engine.startPersonal('Jeanne Roux');
    const revision = world.store.revisionOf(true);
    const ticket = await engine.nativeRequest(
      async () => {
        throw new Error('no server');
      },
      '/exports',
      'POST',
      { month: '2025-03', format: 'zip', language: 'de', memberIds: ['someone'] },
    );
    expect(ticket).toEqual({ url: 'local:ticket', filename: 'corvalen-2025-03.zip' });
    expect(calls.report).toEqual([[world.store.peek(true) as LocalDocument, '2025-03', START / 1000]]);
    expect(calls.export).toEqual([[{ month: '2025-03', made: 'on the computer' }, 'zip']]);
    expect(world.store.revisionOf(true)).toBe(revision);
  });
});
