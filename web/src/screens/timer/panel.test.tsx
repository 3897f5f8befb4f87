// @vitest-environment jsdom
// The timer panel in a page: what it offers in each state, exactly what each
// button sends, and the live clock.
import { act as flush, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Actions } from '../../foundation/actions';
import type { Project, TimeEntry } from '../../foundation/records';
import { ViewDocument } from '../../foundation/view-document';
import { ElapsedClock, TimerPanel } from '.';

const sent: { path: string; body: unknown }[] = [];

function project(id: string, name: string, tasks: [string, boolean][] = [], archived = false): Project {
  return {
    id,
    name,
    description: '',
    color: '#087f75',
    archived,
    version: 1,
    memberIds: [],
    tasks: tasks.map(([task, taskArchived]) => ({
      id: `${id}-${task}`,
      projectId: id,
      name: task,
      archived: taskArchived,
    })),
  };
}

function timer(state: 'running' | 'paused', seconds = 65): TimeEntry {
  return {
    id: 't1',
    memberId: 'm1',
    memberName: 'Alice',
    projectId: 'p1',
    projectName: 'Refonte du site',
    projectColor: '#087f75',
    taskId: null,
    taskName: 'Maquettes',
    kind: 'timer',
    state,
    description: 'Page d’accueil',
    workDate: null,
    seconds,
    version: 7,
    createdAt: 0,
    updatedAt: 0,
    segments: state === 'running' ? [{ startedAt: Date.now() / 1000, endedAt: null }] : [],
  };
}

function actions(answer = true, pending = false): Actions & { act: ReturnType<typeof vi.fn> } {
  return {
    act: vi.fn(async (operation: () => Promise<unknown>) => {
      await operation();
      return answer;
    }),
    pending,
    refresh: vi.fn(async () => {}),
    open: vi.fn(),
    close: vi.fn(),
  };
}

beforeEach(() => {
  sent.length = 0;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string, init: RequestInit) => {
      sent.push({ path, body: JSON.parse(String(init.body)) });
      return new Response('{"timer":null,"serverNow":0}', { status: 200 });
    }),
  );
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const start = () => screen.getByRole('button', { name: /Démarrer/ });
const projectSelect = () => screen.getByLabelText('Projet à chronométrer') as HTMLSelectElement;

describe('without a timer', () => {
  it.each([
    // Before the first reload the list is not the member's yet: it says so.
    ['before the first reload has answered', false, [], 'Chargement des projets…'],
    ['with no project', true, [], 'Aucun projet disponible'],
    ['with only archived projects', true, [project('p1', 'Ancien', [], true)], 'Aucun projet disponible'],
  ])('offers nothing to start %s', (_case, loaded, projects, line) => {
    render(<TimerPanel loaded={loaded} projects={projects} timer={null} offset={0} actions={actions()} />);
    expect(projectSelect().disabled).toBe(true);
    expect([...projectSelect().options].map((option) => option.textContent)).toEqual([line]);
    expect((start() as HTMLButtonElement).disabled).toBe(true);
  });

  it('selects the first active project and starts with the task and description', async () => {
    const runner = actions();
    render(
      <TimerPanel
        loaded
        projects={[
          project('p0', 'Archivé', [], true),
          project('p1', 'Refonte', [
            ['Maquettes', false],
            ['Vieille', true],
          ]),
        ]}
        timer={null}
        offset={0}
        actions={runner}
      />,
    );
    expect(projectSelect().value).toBe('p1');
    const task = screen.getByLabelText('Tâche facultative') as HTMLSelectElement;
    expect([...task.options].map((option) => option.textContent)).toEqual(['Sans tâche', 'Maquettes']);
    fireEvent.change(task, { target: { value: 'p1-Maquettes' } });
    fireEvent.change(screen.getByLabelText('Description du travail'), { target: { value: 'Accueil' } });
    await flush(async () => fireEvent.click(start()));
    expect(sent).toEqual([
      { path: '/api/v1/timer/start', body: { projectId: 'p1', taskId: 'p1-Maquettes', description: 'Accueil' } },
    ]);
    expect(runner.act.mock.calls[0][1]).toBeUndefined();
  });

  it('sends no task for a project whose tasks are all archived, nor after "Sans tâche"', async () => {
    const { rerender } = render(
      <TimerPanel
        loaded
        projects={[project('p1', 'Refonte', [['Vieille', true]])]}
        timer={null}
        offset={0}
        actions={actions()}
      />,
    );
    expect(screen.queryByLabelText('Tâche facultative')).toBeNull();
    await flush(async () => fireEvent.click(start()));
    rerender(
      <TimerPanel
        loaded
        projects={[project('p1', 'Refonte', [['Maquettes', false]])]}
        timer={null}
        offset={0}
        actions={actions()}
      />,
    );
    fireEvent.change(screen.getByLabelText('Tâche facultative'), { target: { value: 'p1-Maquettes' } });
    fireEvent.change(screen.getByLabelText('Tâche facultative'), { target: { value: '' } });
    await flush(async () => fireEvent.click(start()));
    expect(sent.map((request) => (request.body as { taskId: unknown }).taskId)).toEqual([null, null]);
  });

  it('never sends a task that a reload archived', async () => {
    const runner = actions();
    const { rerender } = render(
      <TimerPanel
        loaded
        projects={[
          project('p1', 'Refonte', [
            ['Maquettes', false],
            ['Intégration', false],
          ]),
        ]}
        timer={null}
        offset={0}
        actions={runner}
      />,
    );
    fireEvent.change(screen.getByLabelText('Tâche facultative'), { target: { value: 'p1-Maquettes' } });
    rerender(
      <TimerPanel
        loaded
        projects={[
          project('p1', 'Refonte', [
            ['Maquettes', true],
            ['Intégration', false],
          ]),
        ]}
        timer={null}
        offset={0}
        actions={runner}
      />,
    );
    await flush(async () => fireEvent.click(start()));
    expect(sent[0].body).toEqual({ projectId: 'p1', taskId: null, description: '' });
  });

  it('moves to the first active project when a reload archives the selected one', () => {
    const both = [project('p1', 'Refonte', [['Maquettes', false]]), project('p2', 'Support', [['Tickets', false]])];
    const { rerender } = render(<TimerPanel loaded projects={both} timer={null} offset={0} actions={actions()} />);
    fireEvent.change(projectSelect(), { target: { value: 'p2' } });
    fireEvent.change(screen.getByLabelText('Tâche facultative'), { target: { value: 'p2-Tickets' } });
    rerender(
      <TimerPanel
        loaded
        projects={[both[0], { ...both[1], archived: true }]}
        timer={null}
        offset={0}
        actions={actions()}
      />,
    );
    expect(projectSelect().value).toBe('p1');
    expect((screen.getByLabelText('Tâche facultative') as HTMLSelectElement).value).toBe('');
  });

  it('starts with an empty description in the compact panel, which has no description field', async () => {
    render(
      <TimerPanel loaded projects={[project('p1', 'Refonte')]} timer={null} offset={0} actions={actions()} compact />,
    );
    expect(screen.queryByLabelText('Description du travail')).toBeNull();
    expect(document.getElementById('quick-project')).not.toBeNull();
    expect(screen.getByText('Choisissez un projet Corvalen pour démarrer.')).toBeTruthy();
    await flush(async () => fireEvent.click(start()));
    expect(sent[0].body).toEqual({ projectId: 'p1', taskId: null, description: '' });
  });

  it('disables every control when offline or while a change runs', () => {
    for (const [offline, pending] of [
      [true, false],
      [false, true],
    ]) {
      cleanup();
      render(
        <TimerPanel
          loaded
          projects={[project('p1', 'Refonte', [['Maquettes', false]])]}
          timer={null}
          offset={0}
          actions={actions(true, pending)}
          offline={offline}
        />,
      );
      for (const control of document.querySelectorAll('select, input, button')) {
        expect((control as HTMLButtonElement).disabled).toBe(true);
      }
    }
  });
});

describe('with a timer', () => {
  it('shows the timer’s record and sends its version', async () => {
    const runner = actions();
    render(<TimerPanel loaded projects={[]} timer={timer('running')} offset={0} actions={runner} />);
    expect(document.querySelector('.timer-panel')?.className).toBe('timer-panel is-running');
    expect(document.querySelector('.timer-project')?.textContent).toBe('Refonte du site / Maquettes');
    expect(document.querySelector('.timer-description')?.textContent).toBe('Page d’accueil');
    expect(screen.getByText('Vous êtes en train de travailler')).toBeTruthy();
    await flush(async () => fireEvent.click(screen.getByRole('button', { name: /Pause/ })));
    await flush(async () => fireEvent.click(screen.getByRole('button', { name: /Terminer/ })));
    expect(sent).toEqual([
      { path: '/api/v1/timer/pause', body: { version: 7 } },
      { path: '/api/v1/timer/stop', body: { version: 7 } },
    ]);
    expect(runner.act.mock.calls.map((call) => call[1])).toEqual([undefined, 'Temps enregistré.']);
  });

  it('empties the description after a successful stop only', async () => {
    const runner = actions();
    const projects = [project('p1', 'Refonte')];
    const { rerender } = render(<TimerPanel loaded projects={projects} timer={null} offset={0} actions={runner} />);
    fireEvent.change(screen.getByLabelText('Description du travail'), { target: { value: 'Accueil' } });
    rerender(<TimerPanel loaded projects={projects} timer={timer('running')} offset={0} actions={actions(false)} />);
    await flush(async () => fireEvent.click(screen.getByRole('button', { name: /Terminer/ })));
    rerender(<TimerPanel loaded projects={projects} timer={null} offset={0} actions={runner} />);
    expect((screen.getByLabelText('Description du travail') as HTMLInputElement).value).toBe('Accueil');
    rerender(<TimerPanel loaded projects={projects} timer={timer('running')} offset={0} actions={runner} />);
    await flush(async () => fireEvent.click(screen.getByRole('button', { name: /Terminer/ })));
    rerender(<TimerPanel loaded projects={projects} timer={null} offset={0} actions={runner} />);
    expect((screen.getByLabelText('Description du travail') as HTMLInputElement).value).toBe('');
  });

  it('resumes a paused timer; the compact buttons carry their words for screen readers only', () => {
    render(<TimerPanel loaded projects={[]} timer={timer('paused')} offset={0} actions={actions()} compact />);
    expect(screen.getByText('Chronomètre en pause')).toBeTruthy();
    const buttons = [...document.querySelectorAll('.timer-controls button')];
    expect(buttons.map((button) => button.querySelector('.visually-hidden')?.textContent)).toEqual([
      'Reprendre',
      'Arrêter et enregistrer',
    ]);
  });
});

describe('ElapsedClock', () => {
  it('ticks each second while running, and a paused timer does not tick', async () => {
    vi.useFakeTimers({ now: Date.UTC(2026, 2, 14, 9, 0, 0) });
    const { rerender } = render(<ElapsedClock timer={timer('running', 65)} offset={0} />);
    expect(document.body.textContent).toBe('00:01:05');
    await flush(async () => vi.advanceTimersByTime(3000));
    expect(document.body.textContent).toBe('00:01:08');
    rerender(<ElapsedClock timer={timer('paused', 70)} offset={0} />);
    await flush(async () => vi.advanceTimersByTime(5000));
    expect(document.body.textContent).toBe('00:01:10');
    rerender(<ElapsedClock timer={null} offset={0} />);
    expect(document.body.textContent).toBe('00:00:00');
  });

  it('follows the visibility of the document it is drawn in, not the opener’s', async () => {
    vi.useFakeTimers({ now: Date.UTC(2026, 2, 14, 9, 0, 0) });
    const visibility = (target: Document, state: string) =>
      Object.defineProperty(target, 'visibilityState', { configurable: true, get: () => state });
    const pip = document.implementation.createHTMLDocument('pip');
    visibility(document, 'hidden');
    visibility(pip, 'visible');
    try {
      render(
        <ViewDocument.Provider value={pip}>
          <ElapsedClock timer={timer('running', 0)} offset={0} />
        </ViewDocument.Provider>,
      );
      await flush(async () => vi.advanceTimersByTime(2000));
      expect(document.body.textContent).toBe('00:00:02');
      visibility(pip, 'hidden');
      await flush(async () => pip.dispatchEvent(new Event('visibilitychange')));
      await flush(async () => vi.advanceTimersByTime(5000));
      expect(document.body.textContent).toBe('00:00:02');
      // Shown again: it catches up at once.
      visibility(pip, 'visible');
      await flush(async () => pip.dispatchEvent(new Event('visibilitychange')));
      expect(document.body.textContent).toBe('00:00:07');
    } finally {
      delete (document as unknown as Record<string, unknown>).visibilityState;
    }
  });
});
