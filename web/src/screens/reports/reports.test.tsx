// @vitest-environment jsdom
// The reports page in a page, over the real API client with a scripted
// server: what administrators and the other roles see and send, the member
// filter, the exports and the preview.
import { act as flush, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Actions } from '../../foundation/actions';
import type { Member, MonthlyReport, ReportEntry } from '../../foundation/records';
import { download } from '../../foundation/api';
import { ProjectBreakdown, ReportsScreen } from '.';
import { member, sessionOf as session, timeEntry } from '../../testing/records';

// The interface language the export asks the files in.
const language = vi.hoisted(() => ({ code: 'fr' }));
vi.mock('../../foundation/i18n', async (original) => ({
  ...(await original<typeof import('../../foundation/i18n')>()),
  getLanguage: () => language.code,
}));

// The download step itself is the API client's (tested there and in the browser).
vi.mock('../../foundation/api', async (original) => ({
  ...(await original<typeof import('../../foundation/api')>()),
  download: vi.fn(async () => undefined),
}));

interface Sent {
  method: string;
  path: string;
  body: unknown;
}

const sent: Sent[] = [];
let answer: (request: Sent) => Promise<Response> | Response;
const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status });

const ALICE = member('m1', 'Alice Martin', 'admin');
const MARC = member('m2', 'Marc Dubois', 'manager');
const CAMILLE = member('m3', 'Camille Petit', 'contributor', false);

function reportEntry(index: number): ReportEntry {
  return {
    ...timeEntry({
      id: `e${index}`,
      description: `Entrée ${index}`,
      seconds: 7200,
      segments: [{ startedAt: Date.UTC(2025, 2, 31, 20) / 1000, endedAt: Date.UTC(2025, 3, 1, 0) / 1000 }],
    }),
    reportSeconds: 3600,
  };
}

function project(id: string, name: string, seconds: number, color = '#087f75') {
  return { id, name, description: '', color, archived: false, version: 1, memberIds: [], tasks: [], seconds };
}

function report(fields: Partial<MonthlyReport> = {}): MonthlyReport {
  return {
    month: '2025-03',
    timezone: 'Europe/Paris',
    workspaceName: 'Atelier Nord',
    generatedAt: 0,
    totalSeconds: 12345,
    entryCount: 1,
    activeTimers: 0,
    members: [{ ...ALICE, seconds: 12345 }],
    projects: [project('p1', 'Refonte du site', 9000), project('p2', 'Support client', 3345, '#c2410c')],
    entries: [reportEntry(0)],
    notes: [],
    summaries: [],
    ...fields,
  };
}

function makeActions(): Actions & { act: ReturnType<typeof vi.fn> } {
  return {
    pending: false,
    act: vi.fn(async (operation: () => Promise<unknown>) => {
      await operation();
      return true;
    }),
    refresh: vi.fn(async () => {}),
    open: vi.fn(),
    close: vi.fn(),
  };
}

beforeEach(() => {
  sent.length = 0;
  answer = () => json(report());
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string, init: RequestInit) => {
      const request: Sent = {
        method: init.method ?? 'GET',
        path: path.replace(/^\/api\/v1/, ''),
        body: init.body === undefined ? undefined : JSON.parse(String(init.body)),
      };
      sent.push(request);
      return answer(request);
    }),
  );
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const settle = () => flush(async () => {});

function showReports(who: Member, actions = makeActions(), revision = 0) {
  return {
    actions,
    ...render(
      <ReportsScreen
        loaded
        session={session(who)}
        members={[ALICE, MARC, CAMILLE]}
        initialMonth="2025-03"
        revision={revision}
        actions={actions}
      />,
    ),
  };
}

const figures = () => [...document.querySelectorAll('.stat-card strong')].map((figure) => figure.textContent);

describe('the report of a member who is not an administrator', () => {
  it.each([MARC, CAMILLE])('reads "Mon rapport" for $role, without exports, filter or member column', async (who) => {
    showReports(who);
    await settle();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Mon rapport.');
    expect(screen.getByText('Ma contribution')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /CSV|PDF|Dossier ZIP/ })).toBeNull();
    expect(document.querySelector('.member-filter')).toBeNull();
    expect(screen.queryByRole('columnheader', { name: 'Membre' })).toBeNull();
    expect(sent.map((request) => request.path)).toEqual(['/reports/monthly?month=2025-03']);
  });
});

describe('the report of an administrator', () => {
  it('shows the figures, the bars, the members and the preview with each entry’s part of the month', async () => {
    showReports(ALICE);
    await settle();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Les rapports.');
    expect(screen.getByText('L’équipe ce mois-ci')).toBeTruthy();
    // 3 h 25 min 45 s; the counts take two digits at least.
    expect(figures()).toEqual(['3h 25', '02', '01']);
    // The exact seconds in the locale's number format (a narrow no-break space in French).
    expect(document.querySelector('.stat-card small')!.textContent).toBe('12\u202f345 secondes exactes');
    const bars = [...document.querySelectorAll<HTMLElement>('.bar-track > div')].map((bar) => bar.style.width);
    expect(bars.map((width) => Number.parseFloat(width).toFixed(1))).toEqual(['72.9', '27.1']);
    const rows = screen.getAllByRole('row');
    expect(within(rows[1]).getByText('01:00:00')).toBeTruthy();
    expect(screen.getByRole('columnheader', { name: 'Membre' })).toBeTruthy();
    expect(screen.getByText(/Les notes partagées et les comptes rendus validés apparaîtront ici/)).toBeTruthy();
  });

  it('sends the ticked members in the order ticked, and none for the whole team', async () => {
    const actions = makeActions();
    answer = (request) =>
      request.method === 'POST' ? json({ url: 'local:x', filename: 'corvalen-2025-03.csv' }) : json(report());
    showReports(ALICE, actions);
    await settle();
    const summary = () => document.querySelector('.member-filter > summary')!.textContent;
    expect(summary()).toBe('Toute l’équipe');
    const menu = document.querySelector<HTMLElement>('.member-filter-menu')!;
    expect(within(menu).getByText('Camille Petit (désactivé)')).toBeTruthy();
    fireEvent.click(within(menu).getByLabelText('Camille Petit (désactivé)'));
    await settle();
    fireEvent.click(within(menu).getByLabelText('Alice Martin'));
    await settle();
    expect(summary()).toBe('2 membre(s) sélectionné(s)');
    answer = (request) =>
      request.method === 'POST'
        ? json({ url: '/api/v1/exports/1/file', filename: 'corvalen-2025-03.csv' })
        : json(report());
    fireEvent.click(screen.getByRole('button', { name: 'CSV' }));
    await settle();
    expect(actions.act).toHaveBeenLastCalledWith(expect.any(Function), 'Téléchargement préparé.');
    expect(sent.map((request) => [request.method, request.path, request.body])).toEqual([
      ['GET', '/reports/monthly?month=2025-03', undefined],
      ['GET', '/reports/monthly?month=2025-03&memberIds=m3', undefined],
      ['GET', '/reports/monthly?month=2025-03&memberIds=m3%2Cm1', undefined],
      ['POST', '/exports', { month: '2025-03', format: 'csv', language: 'fr', memberIds: ['m3', 'm1'] }],
    ]);
    expect(download).toHaveBeenLastCalledWith('/api/v1/exports/1/file', 'corvalen-2025-03.csv');

    fireEvent.click(within(menu).getByRole('button', { name: 'Toute l’équipe' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Dossier ZIP' }));
    await settle();
    expect(
      sent.find((request) => request.method === 'POST' && (request.body as { format: string }).format === 'zip')?.body,
    ).toEqual({
      month: '2025-03',
      format: 'zip',
      language: 'fr',
    });
  });

  it('asks the files in the interface’s language', async () => {
    language.code = 'en';
    try {
      answer = (request) =>
        request.method === 'POST' ? json({ url: 'local:1', filename: 'corvalen-2025-03.pdf' }) : json(report());
      showReports(ALICE);
      await settle();
      fireEvent.click(screen.getByRole('button', { name: 'PDF' }));
      await settle();
      expect(sent.at(-1)).toEqual({
        method: 'POST',
        path: '/exports',
        body: { month: '2025-03', format: 'pdf', language: 'en' },
      });
      expect(download).toHaveBeenLastCalledWith('local:1', 'corvalen-2025-03.pdf');
    } finally {
      language.code = 'fr';
    }
  });

  it('keeps the selection when the period changes, and ignores an emptied period', async () => {
    showReports(ALICE);
    await settle();
    fireEvent.click(screen.getByLabelText('Marc Dubois'));
    await settle();
    const period = screen.getByLabelText('Période');
    fireEvent.change(period, { target: { value: '' } });
    fireEvent.change(period, { target: { value: '2025-02' } });
    await settle();
    expect(sent.map((request) => request.path).at(-1)).toBe('/reports/monthly?month=2025-02&memberIds=m2');
    expect(sent).toHaveLength(3);
  });

  it('previews the first 100 of 130 entries and says the exports hold them all', async () => {
    answer = () =>
      json(report({ entryCount: 130, entries: Array.from({ length: 130 }, (_, index) => reportEntry(index)) }));
    showReports(ALICE);
    await settle();
    expect(screen.getAllByRole('row')).toHaveLength(101);
    expect(screen.getByText('130 entrée(s)')).toBeTruthy();
    expect(screen.getByText(/Aperçu limité aux 100 premières entrées/)).toBeTruthy();
  });

  it('shows summaries before notes, with their authors, and the timers still running', async () => {
    answer = () =>
      json(
        report({
          activeTimers: 2,
          notes: [
            {
              id: 'n1',
              memberId: 'm1',
              projectId: 'p1',
              projectName: 'Refonte du site',
              workDate: '2025-03-04',
              text: 'Maquette validée',
              shared: true,
              source: 'manual',
              createdAt: 0,
              updatedAt: 0,
            },
          ],
          summaries: [
            {
              id: 's1',
              memberId: 'm1',
              month: '2025-03',
              text: 'Un mois de maquettes',
              status: 'approved',
              source: 'manual',
              entryIds: [],
              createdAt: 0,
              approvedAt: 0,
            },
            {
              id: 's2',
              memberId: 'gone',
              month: '2025-03',
              text: 'Auteur parti',
              status: 'approved',
              source: 'manual',
              entryIds: [],
              createdAt: 0,
              approvedAt: 0,
            },
          ],
        }),
      );
    showReports(ALICE);
    await settle();
    const articles = [...document.querySelectorAll('.report-notes > article')].map((article) => article.textContent);
    expect(articles).toEqual([
      'Alice Martin · COMPTE RENDU VALIDÉUn mois de maquettes',
      ' · COMPTE RENDU VALIDÉAuteur parti',
      '2025-03-04 · Alice MartinMaquette validée',
    ]);
    expect(screen.getByText(/^2 chronomètre\(s\) encore actif\(s\)/)).toBeTruthy();
  });

  it('keeps the last report under a failure, with the exports off until a load succeeds', async () => {
    const view = showReports(ALICE);
    await settle();
    const csv = () => screen.getByRole('button', { name: 'CSV' }) as HTMLButtonElement;
    expect(csv().disabled).toBe(false);
    vi.stubGlobal('fetch', () => Promise.reject('nope'));
    view.rerender(
      <ReportsScreen
        loaded
        session={session(ALICE)}
        members={[ALICE]}
        initialMonth="2025-03"
        revision={1}
        actions={view.actions}
      />,
    );
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Chargement impossible.');
    expect(figures()).toEqual(['3h 25', '02', '01']);
    expect(csv().disabled).toBe(true);
  });

  it('turns the exports off while another change runs', async () => {
    showReports(ALICE, { ...makeActions(), pending: true });
    await settle();
    expect((screen.getByRole('button', { name: 'PDF' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('the project bars', () => {
  it('draws empty bars for a month without time, and a hint without projects', () => {
    const { rerender } = render(
      <ProjectBreakdown report={report({ totalSeconds: 0, projects: [project('p1', 'Refonte du site', 0)] })} />,
    );
    expect(document.querySelector<HTMLElement>('.bar-track > div')!.style.width).toBe('0%');
    rerender(<ProjectBreakdown report={report({ projects: [] })} />);
    expect(screen.getByText('Vos projets apparaîtront après le premier temps enregistré.')).toBeTruthy();
  });

  it('counts three projects as 03', async () => {
    answer = () => json(report({ projects: [project('a', 'A', 1), project('b', 'B', 1), project('c', 'C', 1)] }));
    showReports(MARC);
    await settle();
    expect(figures()[1]).toBe('03');
  });
});
