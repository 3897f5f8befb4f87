// The monthly report and the exports as the router answers them from a
// stored document: offline in a team store, always in the personal space.
import { describe, expect, it, vi } from 'vitest';
import { takeLocalFile } from './exports';
import { manropeRegular } from '../testing/engine/report-fixture';
import { makeWorld, signIn, START } from '../testing/engine/world';
import type { MonthlyReport, TimeEntry } from '../foundation/records';
import { timeEntry } from '../testing/records';

vi.mock('./exports/font', () => ({ loadReportFont: () => manropeRegular() }));

const NEEDS_SERVER_VIEW = 'Cette vue nécessite le serveur. Vos temps locaux sont conservés.';
const NOW = START / 1000;

function finished(memberId: string, id: string): TimeEntry {
  return timeEntry({
    id,
    memberId,
    projectId: 'p',
    seconds: 3600,
    createdAt: NOW,
    updatedAt: NOW,
    segments: [{ startedAt: NOW - 7200, endedAt: NOW - 3600 }],
  });
}

describe('the monthly report of a team store while the server is away', () => {
  it('answers the member’s own report and refuses the whole team’s', async () => {
    const world = makeWorld();
    await signIn(world);
    const engine = world.window();
    const own = world.server.member.id;
    await engine.mutateStore(
      (doc) => {
        doc.entries = [finished(own, 'e1')];
      },
      false,
      false,
    );
    world.server.up = false;
    const api = world.server.apiFetch;

    for (const path of [
      '/reports/monthly?month=2025-03',
      '/reports/monthly',
      '/reports/monthly?month=2025-03&memberIds=',
      '/reports/monthly?memberIds=other&month=2025-03',
    ]) {
      await expect(engine.nativeRequest(api, path), path).rejects.toThrow(NEEDS_SERVER_VIEW);
    }
    for (const path of [
      `/reports/monthly?month=2025-03&memberIds=${own}`,
      '/reports/monthly?month=2025-03&memberIds=me',
      `/reports/monthly?memberIds=${own}`,
    ]) {
      const report = (await engine.nativeRequest(api, path)) as MonthlyReport;
      expect(report, path).toMatchObject({ month: '2025-03', entryCount: 1, totalSeconds: 3600, generatedAt: NOW });
    }
  });

  it.each(['manager', 'contributor'])(
    'answers a %s’s report, which is always their own, without a filter',
    async (role) => {
      const world = makeWorld();
      await signIn(world);
      const engine = world.window();
      await engine.mutateStore(
        (doc) => {
          doc.session.member.role = role;
          doc.entries = [finished(doc.session.member.id, 'e1')];
        },
        false,
        false,
      );
      world.server.up = false;
      const api = world.server.apiFetch;
      const report = (await engine.nativeRequest(api, '/reports/monthly?month=2025-03')) as MonthlyReport;
      expect(report).toMatchObject({ entryCount: 1, totalSeconds: 3600, members: [{ role, seconds: 3600 }] });
      await expect(engine.nativeRequest(api, '/reports/monthly?month=2025-03&memberIds=other')).rejects.toThrow(
        NEEDS_SERVER_VIEW,
      );
    },
  );
});

describe('the personal space', () => {
  async function personal() {
    const world = makeWorld();
    const engine = world.window();
    await engine.startPersonal('Alice Martin');
    await engine.mutateStore(
      (doc) => {
        doc.entries = [finished(doc.session.member.id, 'e1')];
      },
      false,
      true,
    );
    return { engine, api: world.server.apiFetch };
  }

  it('answers the whole workspace’s report, which is its one member’s', async () => {
    const { engine, api } = await personal();
    const report = (await engine.nativeRequest(api, '/reports/monthly?month=2025-03')) as MonthlyReport;
    expect(report).toMatchObject({
      month: '2025-03',
      entryCount: 1,
      totalSeconds: 3600,
      members: [{ name: 'Alice Martin', seconds: 3600 }],
    });
  });

  it('prepares an export of the asked month on the computer', async () => {
    const { engine, api } = await personal();
    const ticket = (await engine.nativeRequest(api, '/exports', 'POST', {
      month: '2025-03',
      format: 'csv',
      language: 'en',
      memberIds: ['x'],
    })) as {
      url: string;
      filename: string;
    };
    expect(ticket.filename).toBe('corvalen-2025-03.csv');
    const text = new TextDecoder().decode(takeLocalFile(ticket.url).bytes);
    expect(text.split('\r\n')).toHaveLength(2);
    expect(text).toContain('"e1";"Alice Martin";"Refonte du site";"";"2025-03-10T07:00:00.000Z";"3600";"01:00:00"');
  });

  it.each([
    [{ month: '2025-3', format: 'csv' }, 'Le mois doit être au format AAAA-MM.'],
    [{ format: 'csv' }, 'Le mois doit être au format AAAA-MM.'],
    [{ month: '2025-03', format: 'docx' }, 'Format d’export inconnu.'],
    [null, 'Le mois doit être au format AAAA-MM.'],
  ])('refuses the export %j', async (body, message) => {
    const { engine, api } = await personal();
    await expect(engine.nativeRequest(api, '/exports', 'POST', body)).rejects.toThrow(message);
  });
});
