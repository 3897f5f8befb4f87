// Which libraries each export loads: the PDF writer, its font engine and the
// zip writer are large and only loaded by the formats that need them.
import { expect, it, vi } from 'vitest';
import { manropeRegular, report } from '../../testing/engine/report-fixture';

const loaded = vi.hoisted(() => new Set<string>());

vi.mock('pdf-lib', async (original) => {
  loaded.add('pdf-lib');
  return original();
});
vi.mock('@pdf-lib/fontkit', async (original) => {
  loaded.add('fontkit');
  return original();
});
vi.mock('fflate', async (original) => {
  loaded.add('fflate');
  return original();
});
vi.mock('./font', () => ({
  loadReportFont: () => {
    loaded.add('font');
    return manropeRegular();
  },
}));

it('loads the PDF writer, its font and the zip writer only for the formats that need them', async () => {
  const { localExport } = await import('./index');
  expect([...loaded]).toEqual([]);
  await localExport(report(), 'csv');
  expect([...loaded]).toEqual([]);
  await localExport(report(), 'pdf');
  expect([...loaded].sort()).toEqual(['font', 'fontkit', 'pdf-lib']);
  await localExport(report(), 'zip');
  expect([...loaded].sort()).toEqual(['fflate', 'font', 'fontkit', 'pdf-lib']);
});
