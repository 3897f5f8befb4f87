// @vitest-environment jsdom
// The times page and its forms in a page, over the real API client with a
// scripted server: what each role sees, what each request carries, pages,
// superseded answers, and the forms' keys and bodies.
import { act as flush, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Actions } from '../../foundation/actions';
import { setClockOffset } from '../../foundation/clock';
import type { Member, Project, Session, TimeEntry } from '../../foundation/records';
import { DeleteTimeEntryForm, TimeEntryForm, TimesScreen, TimeTable } from '.';
import { member, sessionOf, timeEntry } from '../../testing/records';

interface Sent {
  method: string;
  path: string;
  key: string;
  body: unknown;
}

const sent: Sent[] = [];
/** The answer of each request, by method and path without its query; a function may delay or fail. */
let answer: (request: Sent) => Promise<Response> | Response;

const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status });

const at = (iso: string) => Date.parse(iso) / 1000;

const ALICE = member('m1', 'Alice Martin', 'admin');
const MARC = member('m2', 'Marc Dubois', 'manager');
const CAMILLE = member('m3', 'Camille Petit', 'contributor', false);

const session = (who: Member): Session => sessionOf(who, { serverNow: at('2025-03-12T10:00:00Z') });

function project(id: string, name: string, fields: Partial<Project> = {}): Project {
  return {
    id,
    name,
    description: '',
    color: '#087f75',
    archived: false,
    version: 1,
    memberIds: [],
    tasks: [],
    ...fields,
  };
}

const PROJECTS = [
  project('p0', 'Ancien', { archived: true }),
  project('p1', 'Refonte du site', {
    tasks: [
      { id: 't1', projectId: 'p1', name: 'Maquettes', archived: false },
      { id: 't2', projectId: 'p1', name: 'Vieille tâche', archived: true },
    ],
  }),
  project('p2', 'Support client'),
];

function entry(id: string, fields: Partial<TimeEntry> = {}): TimeEntry {
  return timeEntry({
    id,
    seconds: 5400,
    version: 3,
    createdAt: at('2025-03-10T12:00:00Z'),
    segments: [{ startedAt: at('2025-03-10T08:00:00Z'), endedAt: at('2025-03-10T09:30:00Z') }],
    ...fields,
  });
}

function entries(count: number, from = 0): TimeEntry[] {
  return Array.from({ length: count }, (_, index) =>
    entry(`e${from + index}`, { description: `Entrée ${from + index}` }),
  );
}

/** A server holding `all` entries, answering pages of 50 by the query's offset. */
function pagesOf(all: TimeEntry[]) {
  return (request: Sent) => {
    const query = new URL(request.path, 'http://x').searchParams;
    const offset = Number(query.get('offset'));
    return json({ items: all.slice(offset, offset + 50), total: all.length });
  };
}

function makeActions(): Actions & { dialog: () => ReactNode; act: ReturnType<typeof vi.fn> } {
  let dialog: ReactNode = null;
  const actions = {
    pending: false,
    act: vi.fn(async (operation: () => Promise<unknown>) => {
      try {
        await operation();
        return true;
      } catch {
        return false;
      }
    }),
    refresh: vi.fn(async () => {}),
    open: vi.fn((_title: string, content: ReactNode) => {
      dialog = content;
    }),
    close: vi.fn(() => {
      dialog = null;
    }),
    dialog: () => dialog,
  };
  return actions;
}

beforeEach(() => {
  sent.length = 0;
  answer = () => json({ items: [], total: 0 });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string, init: RequestInit) => {
      const request: Sent = {
        method: init.method ?? 'GET',
        path: path.replace(/^\/api\/v1/, ''),
        key: (init.headers as Record<string, string>)['Idempotency-Key'],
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
  setClockOffset(0);
});

function showTimes(who: Member, actions = makeActions(), projects = PROJECTS, revision = 0) {
  const draw = (at: number, members: Member[]) => (
    <TimesScreen
      loaded
      session={session(who)}
      projects={projects}
      members={members}
      actions={actions}
      revision={at}
      initialMonth="2025-03"
    />
  );
  const view = render(draw(revision, [ALICE, MARC, CAMILLE]));
  /** Draws the page again as the root does after a reload: a new revision. */
  const reloaded = (at: number, members = [ALICE]) => view.rerender(draw(at, members));
  return { ...view, actions, reloaded };
}

const settle = () => flush(async () => {});
const gets = () => sent.filter((request) => request.method === 'GET').map((request) => request.path);

describe('the times page', () => {
  it('asks a contributor’s own times, with no member choice', async () => {
    showTimes(CAMILLE);
    await settle();
    expect(screen.queryByLabelText('Membre')).toBeNull();
    expect(gets()).toEqual(['/time-entries?month=2025-03&memberId=me&offset=0']);
    expect(screen.getByText('Pas encore de temps pour ce mois')).toBeTruthy();
    expect(screen.getByText(/0 entrée\(s\) · Europe\/Paris/)).toBeTruthy();
  });

  it('counts no entry before its page has answered', async () => {
    let release = () => {};
    answer = (request) => new Promise((resolve) => (release = () => resolve(pagesOf([entry('e1')])(request))));
    showTimes(ALICE);
    await settle();
    expect(screen.getByText('Chargement des temps…')).toBeTruthy();
    expect(screen.queryByText(/entrée\(s\)/)).toBeNull();
    await flush(async () => release());
    expect(screen.getByText('1 entrée(s) · Europe/Paris')).toBeTruthy();
  });

  it('lets a manager choose another member: the member column shows and the pages start again', async () => {
    answer = pagesOf(entries(120));
    showTimes(MARC);
    await settle();
    const select = screen.getByLabelText('Membre') as HTMLSelectElement;
    // The member's own name is "Mes temps"; disabled members are offered too.
    expect([...select.options].map((option) => option.textContent)).toEqual([
      'Mes temps',
      'Alice Martin',
      'Camille Petit',
    ]);
    expect(screen.queryByRole('columnheader', { name: 'Membre' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Suivant' }));
    await settle();
    fireEvent.change(select, { target: { value: 'm3' } });
    await settle();
    expect(gets()).toEqual([
      '/time-entries?month=2025-03&memberId=me&offset=0',
      '/time-entries?month=2025-03&memberId=me&offset=50',
      '/time-entries?month=2025-03&memberId=m3&offset=0',
    ]);
    expect(screen.getByRole('columnheader', { name: 'Membre' })).toBeTruthy();
  });

  it.each([
    [50, null],
    [51, '1–50 sur 51'],
    [120, '1–50 sur 120'],
  ])('with %i entries shows the range %s', async (total, range) => {
    answer = pagesOf(entries(total));
    showTimes(ALICE);
    await settle();
    expect(screen.getAllByRole('row')).toHaveLength(Math.min(total, 50) + 1);
    if (range === null) {
      expect(screen.queryByRole('button', { name: 'Suivant' })).toBeNull();
      return;
    }
    expect(screen.getByText(range)).toBeTruthy();
  });

  it('walks 51 entries forward and back', async () => {
    answer = pagesOf(entries(51));
    showTimes(ALICE);
    await settle();
    const previous = () => screen.getByRole('button', { name: 'Précédent' }) as HTMLButtonElement;
    const next = () => screen.getByRole('button', { name: 'Suivant' }) as HTMLButtonElement;
    expect(previous().disabled).toBe(true);
    fireEvent.click(next());
    await settle();
    expect(screen.getByText('51–51 sur 51')).toBeTruthy();
    expect(screen.getAllByRole('row')).toHaveLength(2);
    expect(next().disabled).toBe(true);
    fireEvent.click(previous());
    await settle();
    expect(screen.getByText('1–50 sur 51')).toBeTruthy();
  });

  it.each([
    ['the only entry of page 2', 51, 50, 50, '/time-entries?month=2025-03&memberId=me&offset=0', null],
    ['the only entry of page 3', 101, 100, 100, '/time-entries?month=2025-03&memberId=me&offset=50', '51–100 sur 100'],
    ['every entry', 51, 0, 0, '/time-entries?month=2025-03&memberId=me&offset=0', null],
  ])(
    'after %s is deleted, goes back to the last page with entries, loading meanwhile',
    async (_case, before, after, rowsLeft, asked, range) => {
      answer = pagesOf(entries(before));
      const view = showTimes(ALICE);
      await settle();
      while (!(screen.getByRole('button', { name: 'Suivant' }) as HTMLButtonElement).disabled) {
        fireEvent.click(screen.getByRole('button', { name: 'Suivant' }));
        await settle();
      }
      // The reload after the deletion finds the page past the end; the page
      // before it is answered only when released.
      let release = () => {};
      const left = pagesOf(entries(after));
      answer = (request) =>
        request.path === asked ? new Promise((resolve) => (release = () => resolve(left(request)))) : left(request);
      view.reloaded(1);
      await settle();
      expect(screen.getByText('Chargement des temps…')).toBeTruthy();
      expect(screen.queryByText('Pas encore de temps pour ce mois')).toBeNull();
      await flush(async () => release());
      expect(gets().at(-1)).toBe(asked);
      expect(screen.getByText(new RegExp(`^${after} entrée\\(s\\)`))).toBeTruthy();
      expect(screen.queryAllByRole('row')).toHaveLength(rowsLeft === 0 ? 0 : Math.min(rowsLeft, 50) + 1);
      if (range === null) {
        expect(screen.queryByRole('button', { name: 'Précédent' })).toBeNull();
      } else {
        expect(screen.getByText(range)).toBeTruthy();
        expect((screen.getByRole('button', { name: 'Précédent' }) as HTMLButtonElement).disabled).toBe(false);
        expect((screen.getByRole('button', { name: 'Suivant' }) as HTMLButtonElement).disabled).toBe(true);
      }
      if (after === 0) expect(screen.getByText('Pas encore de temps pour ce mois')).toBeTruthy();
    },
  );

  it('a change of month goes back to the first page; emptying the field changes nothing', async () => {
    answer = pagesOf(entries(60));
    showTimes(ALICE);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Suivant' }));
    await settle();
    const month = screen.getByLabelText('Mois') as HTMLInputElement;
    fireEvent.change(month, { target: { value: '' } });
    await settle();
    fireEvent.change(month, { target: { value: '2025-02' } });
    await settle();
    expect(gets().slice(1)).toEqual([
      '/time-entries?month=2025-03&memberId=me&offset=50',
      '/time-entries?month=2025-02&memberId=me&offset=0',
    ]);
  });

  it('drops an answer that arrives after the question changed', async () => {
    const waiting: (() => void)[] = [];
    answer = (request) => {
      const month = new URL(request.path, 'http://x').searchParams.get('month');
      const page = json({ items: [entry(`e-${month}`, { description: `Mois ${month}` })], total: 1 });
      // The first question is answered last.
      return month === '2025-03' ? new Promise((resolve) => waiting.push(() => resolve(page))) : page;
    };
    showTimes(ALICE);
    await settle();
    fireEvent.change(screen.getByLabelText('Mois'), { target: { value: '2025-02' } });
    await settle();
    expect(screen.getByText('Mois 2025-02')).toBeTruthy();
    await flush(async () => waiting.forEach((resolve) => resolve()));
    expect(screen.getByText('Mois 2025-02')).toBeTruthy();
    expect(screen.queryByText('Mois 2025-03')).toBeNull();
  });

  it('asks again after every reload of the application root', async () => {
    const view = showTimes(ALICE);
    await settle();
    view.reloaded(1);
    await settle();
    expect(gets()).toHaveLength(2);
  });

  it('keeps the last page under the failure’s message, and shows a native rejection unchanged', async () => {
    answer = pagesOf(entries(3));
    const view = showTimes(ALICE);
    await settle();
    answer = () => json({ message: 'Membre introuvable.' }, 404);
    view.reloaded(1);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Membre introuvable.');
    expect(screen.getAllByRole('row')).toHaveLength(4);

    vi.stubGlobal('fetch', () => Promise.reject('Le serveur ne répond pas.'));
    view.reloaded(2);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Le serveur ne répond pas.');
  });

  it('disables adding when no project is active', async () => {
    showTimes(ALICE, makeActions(), [project('p0', 'Ancien', { archived: true })]);
    await settle();
    expect((screen.getByRole('button', { name: 'Ajouter un temps' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('opens the correction and the deletion of a row', async () => {
    answer = pagesOf([entry('e1')]);
    const { actions } = showTimes(ALICE);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Corriger Refonte du site' }));
    expect(actions.open).toHaveBeenLastCalledWith('Corriger ce temps', expect.anything());
    fireEvent.click(screen.getByRole('button', { name: 'Supprimer le temps Refonte du site' }));
    expect(actions.open).toHaveBeenLastCalledWith('Supprimer ce temps', expect.anything());
  });
});

describe('the table', () => {
  it('shows a running or paused entry with its badge and without buttons', () => {
    render(
      <TimeTable
        entries={[
          entry('e1', { state: 'running', kind: 'timer' }),
          entry('e2', { state: 'paused', kind: 'timer' }),
          entry('e3'),
        ]}
        timezone="Europe/Paris"
        edit={() => undefined}
        remove={() => undefined}
      />,
    );
    const rows = screen.getAllByRole('row').slice(1);
    expect(within(rows[0]).getByText('En cours')).toBeTruthy();
    expect(within(rows[1]).getByText('En pause')).toBeTruthy();
    expect(within(rows[0]).queryAllByRole('button')).toHaveLength(0);
    expect(within(rows[1]).queryAllByRole('button')).toHaveLength(0);
    expect(within(rows[2]).getAllByRole('button')).toHaveLength(2);
  });

  it('shows a running timer’s time at the server’s clock, ticking, and a paused one’s closed segments', () => {
    // The computer's clock runs two hours behind the server's.
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime((at('2025-03-12T10:00:00Z') - 7200) * 1000);
    setClockOffset(7200);
    try {
      // Half an hour closed, then 1 h 25 running: 1 h 55 at 10:00, not the closed 00:30:00.
      const halfHour = { startedAt: at('2025-03-12T08:00:00Z'), endedAt: at('2025-03-12T08:30:00Z') };
      render(
        <TimeTable
          entries={[
            entry('r', {
              kind: 'timer',
              state: 'running',
              seconds: 1800,
              segments: [halfHour, { startedAt: at('2025-03-12T08:35:00Z'), endedAt: null }],
            }),
            entry('p', { kind: 'timer', state: 'paused', seconds: 1800, segments: [halfHour] }),
          ]}
          timezone="Europe/Paris"
        />,
      );
      const durations = () => screen.getAllByRole('row').map((row) => row.querySelector('.duration')?.textContent);
      expect(durations().slice(1)).toEqual(['01:55:00', '00:30:00']);
      flush(() => vi.advanceTimersByTime(1000));
      expect(durations().slice(1)).toEqual(['01:55:01', '00:30:00']);
    } finally {
      setClockOffset(0);
      vi.useRealTimers();
    }
  });

  it('dates a duration entry by its work date whatever the zone, a timed one by its first start in the zone', () => {
    render(
      <TimeTable
        entries={[
          entry('d', { kind: 'duration', workDate: '2025-03-01', segments: [] }),
          // Worked late on 31 March in Tokyo's evening, typed in on 3 April.
          entry('i', {
            createdAt: at('2025-04-03T08:00:00Z'),
            segments: [{ startedAt: at('2025-03-31T14:30:00Z'), endedAt: at('2025-03-31T15:00:00Z') }],
          }),
          entry('n', { kind: 'timer', createdAt: at('2025-03-05T12:00:00Z'), segments: [] }),
        ]}
        timezone="Pacific/Kiritimati"
      />,
    );
    const dates = screen
      .getAllByRole('row')
      .slice(1)
      .map((row) => row.querySelector('.nowrap')?.textContent);
    expect(dates).toEqual(['01/03/2025', '01/04/2025', '06/03/2025']);
    expect(screen.getAllByText('Intervalle')).toHaveLength(1);
    expect(screen.getByText('Durée manuelle')).toBeTruthy();
  });
});

/** A field by its label, whose hint (if any) follows the label's own text. */
function field(label: string): HTMLInputElement {
  return screen.getByLabelText(
    (_content, element) =>
      element?.closest('label')?.firstElementChild?.textContent === label && element.matches('input, select, textarea'),
  ) as HTMLInputElement;
}

/** Fills a field by its label. */
function type(label: string, value: string) {
  fireEvent.change(field(label), { target: { value } });
}

function submit() {
  const form = document.querySelector('form')!;
  return flush(async () => {
    fireEvent.submit(form);
  });
}

describe('the entry form', () => {
  it('adds "1h30", and a resubmission after a failure carries the same key', async () => {
    const actions = makeActions();
    let fail = true;
    answer = () => (fail ? json({ message: 'Erreur simulée du serveur.' }, 500) : json(entry('new')));
    // The server's clock as the application root publishes it.
    setClockOffset(at('2025-03-12T10:00:00Z') - Date.now() / 1000);
    render(<TimeEntryForm projects={PROJECTS} session={session(ALICE)} actions={actions} />);
    // The first active project is chosen; its task list leaves out archived tasks.
    expect(field('Projet').value).toBe('p1');
    const tasks = screen.getByLabelText('Tâche facultative') as HTMLSelectElement;
    expect([...tasks.options].map((option) => option.textContent)).toEqual(['Sans tâche', 'Maquettes']);
    expect(field('Date de travail').value).toBe('2025-03-12');
    type('Durée', '1h30');
    type('Description du travail', 'Maquettes');
    await submit();
    expect(actions.close).not.toHaveBeenCalled();
    fail = false;
    await submit();
    expect(actions.close).toHaveBeenCalledTimes(1);
    expect(actions.act).toHaveBeenLastCalledWith(expect.any(Function), 'Temps ajouté.');
    expect(sent).toHaveLength(2);
    expect(sent[0]).toEqual(sent[1]);
    expect(sent[0]).toMatchObject({
      method: 'POST',
      path: '/time-entries',
      body: {
        description: 'Maquettes',
        projectId: 'p1',
        taskId: null,
        kind: 'duration',
        duration: '1h30',
        workDate: '2025-03-12',
      },
    });
  });

  it('a second opening of the form has a key of its own', async () => {
    const actions = makeActions();
    answer = () => json(entry('new'));
    for (let opening = 0; opening < 2; opening += 1) {
      const view = render(<TimeEntryForm projects={PROJECTS} session={session(ALICE)} actions={actions} />);
      type('Durée', '30 min');
      await submit();
      view.unmount();
    }
    expect(sent[0].key).not.toBe(sent[1].key);
  });

  // A key goes with one body: a changed form keeps its key after a refusal
  // (nothing was applied), and takes a new one once the last submission may
  // have been applied; going back to that body goes back to its key.
  it.each([
    ['a refusal', () => json({ message: 'Date invalide.' }, 400), ['A', 'A', 'A']],
    ['a server error', () => json({ message: 'Erreur simulée du serveur.' }, 500), ['A', 'B', 'A']],
    [
      'no answer',
      () => {
        throw new TypeError('Failed to fetch');
      },
      ['A', 'B', 'A'],
    ],
  ])('sends a changed form after %s under the key its body may go with', async (_case, failure, expected) => {
    const actions = makeActions();
    answer = failure;
    render(<TimeEntryForm projects={PROJECTS} session={session(ALICE)} actions={actions} />);
    type('Durée', '1h');
    await submit();
    type('Durée', '2h');
    await submit();
    type('Durée', '1h');
    answer = () => json(entry('new'));
    await submit();
    expect(actions.close).toHaveBeenCalledTimes(1);
    const names = new Map<string, string>();
    const keys = sent.map((request) => {
      if (!names.has(request.key)) names.set(request.key, String.fromCharCode(65 + names.size));
      return names.get(request.key);
    });
    expect(keys).toEqual(expected);
  });

  it('keeps the project, task, description and reason across modes; the mode’s fields start again', async () => {
    const corrected = entry('e1', { taskId: 't2', taskName: 'Vieille tâche', description: 'Avant' });
    render(<TimeEntryForm projects={PROJECTS} session={session(ALICE)} actions={makeActions()} entry={corrected} />);
    // A correction starts on the description alone.
    expect(screen.queryByRole('combobox', { name: 'Projet' })).toBeNull();
    type('Description du travail', 'Après');
    type('Motif de la correction', 'Erreur de saisie');
    fireEvent.click(screen.getByRole('button', { name: 'Début et fin' }));
    expect(screen.getByText(/La correction remplacera les segments/)).toBeTruthy();
    // The entry's archived task stays on offer.
    expect(field('Tâche facultative').value).toBe('t2');
    expect(field('Début').value).toBe('2025-03-10T08:00');
    expect(field('Décalage UTC de ces horaires').value).toBe('+00:00');
    type('Début', '2025-03-10T07:00');
    fireEvent.click(screen.getByRole('button', { name: 'Durée' }));
    expect(field('Durée').value).toBe('90 min');
    fireEvent.click(screen.getByRole('button', { name: 'Début et fin' }));
    expect(field('Début').value).toBe('2025-03-10T08:00');
    expect(field('Description du travail').value).toBe('Après');
    expect(field('Motif de la correction').value).toBe('Erreur de saisie');
    // Another project clears the task.
    fireEvent.change(field('Projet'), { target: { value: 'p2' } });
    expect(screen.queryByRole('combobox', { name: 'Tâche facultative' })).toBeNull();
  });

  it('corrects only the description on its own path', async () => {
    answer = () => json(entry('e1'));
    const actions = makeActions();
    render(
      <TimeEntryForm
        projects={PROJECTS}
        session={session(ALICE)}
        actions={actions}
        entry={entry('e1', { version: 9 })}
      />,
    );
    type('Description du travail', 'Nouvelle');
    type('Motif de la correction', 'Plus précis');
    await submit();
    expect(sent).toEqual([
      {
        method: 'PATCH',
        path: '/time-entries/e1/description',
        key: expect.any(String),
        body: { description: 'Nouvelle', version: 9, reason: 'Plus précis' },
      },
    ]);
    expect(actions.act).toHaveBeenLastCalledWith(expect.any(Function), 'Correction enregistrée.');
  });

  it('corrects an interval untouched with its stored minutes and +00:00', async () => {
    answer = () => json(entry('e1'));
    render(<TimeEntryForm projects={PROJECTS} session={session(ALICE)} actions={makeActions()} entry={entry('e1')} />);
    fireEvent.click(screen.getByRole('button', { name: 'Début et fin' }));
    type('Motif de la correction', 'Projet erroné');
    await submit();
    expect(sent[0]).toMatchObject({
      method: 'PATCH',
      path: '/time-entries/e1',
      body: {
        startedAt: '2025-03-10T08:00:00+00:00',
        endedAt: '2025-03-10T09:30:00+00:00',
        kind: 'interval',
        projectId: 'p1',
      },
    });
  });

  it('offers a new interval in the workspace’s offset', () => {
    render(<TimeEntryForm projects={PROJECTS} session={session(ALICE)} actions={makeActions()} />);
    expect(screen.queryByRole('button', { name: 'Description' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Début et fin' }));
    expect(field('Décalage UTC de ces horaires').value).toBe('+01:00');
    expect(field('Début').value).toBe('');
  });
});

describe('the offset of an interval typed in', () => {
  it('follows the start typed, its season included, until the member types one', async () => {
    answer = () => json({});
    render(<TimeEntryForm projects={PROJECTS} session={session(ALICE)} actions={makeActions()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Début et fin' }));
    const offset = () => field('Décalage UTC de ces horaires').value;
    // Typed in March, while it is winter in Paris: a summer afternoon.
    type('Début', '2025-07-01T14:00');
    expect(offset()).toBe('+02:00');
    type('Début', '2025-02-28T23:30');
    expect(offset()).toBe('+01:00');
    fireEvent.input(field('Décalage UTC de ces horaires'), { target: { value: '+05:30' } });
    type('Début', '2025-07-01T14:00');
    expect(offset()).toBe('+05:30');
    type('Fin', '2025-07-01T15:00');
    await submit();
    expect(sent[0].body).toMatchObject({
      startedAt: '2025-07-01T14:00:00+05:30',
      endedAt: '2025-07-01T15:00:00+05:30',
    });
  });

  it('leaves the offset of a correction’s prefilled times alone', () => {
    render(<TimeEntryForm projects={PROJECTS} session={session(ALICE)} actions={makeActions()} entry={entry('e1')} />);
    fireEvent.click(screen.getByRole('button', { name: 'Début et fin' }));
    type('Début', '2025-07-01T14:00');
    expect(field('Décalage UTC de ces horaires').value).toBe('+00:00');
  });

  it('follows the start typed for a timer of several segments: a July time corrected in December', async () => {
    answer = () => json({});
    const july = entry('e1', {
      kind: 'timer',
      seconds: 3600,
      segments: [
        { startedAt: at('2025-07-10T07:00:00Z'), endedAt: at('2025-07-10T07:30:00Z') },
        { startedAt: at('2025-07-10T09:00:00Z'), endedAt: at('2025-07-10T09:30:00Z') },
      ],
    });
    const december = sessionOf(ALICE, { serverNow: at('2025-12-15T10:00:00Z') });
    render(<TimeEntryForm projects={PROJECTS} session={december} actions={makeActions()} entry={july} />);
    fireEvent.click(screen.getByRole('button', { name: 'Début et fin' }));
    expect(field('Début').value).toBe('');
    expect(field('Décalage UTC de ces horaires').value).toBe('+01:00');
    type('Début', '2025-07-10T09:00');
    type('Fin', '2025-07-10T10:00');
    type('Motif de la correction', 'Une seule séance');
    await submit();
    expect(sent[0].body).toMatchObject({
      startedAt: '2025-07-10T09:00:00+02:00',
      endedAt: '2025-07-10T10:00:00+02:00',
    });
  });

  it('follows the start again once the interval is shown anew, its typed offset gone', () => {
    render(<TimeEntryForm projects={PROJECTS} session={session(ALICE)} actions={makeActions()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Début et fin' }));
    fireEvent.input(field('Décalage UTC de ces horaires'), { target: { value: '+05:30' } });
    // Choosing the mode already shown keeps what was typed.
    fireEvent.click(screen.getByRole('button', { name: 'Début et fin' }));
    type('Début', '2025-07-01T14:00');
    expect(field('Décalage UTC de ces horaires').value).toBe('+05:30');
    fireEvent.click(screen.getByRole('button', { name: 'Durée' }));
    fireEvent.click(screen.getByRole('button', { name: 'Début et fin' }));
    expect(field('Décalage UTC de ces horaires').value).toBe('+01:00');
    type('Début', '2025-07-01T14:00');
    expect(field('Décalage UTC de ces horaires').value).toBe('+02:00');
  });
});

describe('the deletion form', () => {
  it('sends the version and the reason, and closes once done', async () => {
    answer = () => json({});
    const actions = makeActions();
    render(<DeleteTimeEntryForm entry={entry('e1', { version: 5 })} actions={actions} />);
    expect(document.querySelector('p')!.textContent).toBe(
      'Retirer les 01:30:00 de « Refonte du site » des rapports ? L’opération sera consignée dans le journal des corrections.',
    );
    expect(document.activeElement).toBe(field('Motif'));
    type('Motif', 'Doublon du matin');
    await submit();
    expect(sent).toEqual([
      {
        method: 'DELETE',
        path: '/time-entries/e1',
        key: expect.any(String),
        body: { version: 5, reason: 'Doublon du matin' },
      },
    ]);
    expect(actions.act).toHaveBeenLastCalledWith(expect.any(Function), 'Temps supprimé des rapports.');
    expect(actions.close).toHaveBeenCalled();
  });
});
