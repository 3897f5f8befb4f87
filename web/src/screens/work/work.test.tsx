// @vitest-environment jsdom
import { act as reactAct, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClockOffset } from '../../foundation/clock';
import type { AiProvider, Note, Project, Session, Summary } from '../../foundation/records';
import { GenerateSummaryForm, NoteForm, SummaryForm, WorkScreen } from './index';
import { noteDate, notesOfMonth, summariesOfMonth } from './thread';
import { fakeActions } from '../../testing/screens';

const apiCall = vi.hoisted(() => vi.fn(async (..._args: unknown[]): Promise<unknown> => ({})));
vi.mock('../../foundation/api', () => ({ apiCall }));

const SESSION: Session = {
  member: { id: 'me', name: 'Alice Martin', email: 'a@example.test', role: 'contributor', enabled: true, createdAt: 0 },
  workspace: { id: 'w', name: 'Atelier', timezone: 'Europe/Paris' },
  csrf: '',
  serverNow: 0,
};

function project(id: string, name: string, archived = false): Project {
  return { id, name, description: '', color: '#087f75', archived, version: 1, memberIds: [], tasks: [] };
}

function note(id: string, workDate: string, fields: Partial<Note> = {}): Note {
  return {
    id,
    memberId: 'me',
    projectId: 'p1',
    projectName: 'Refonte du site',
    workDate,
    text: `Note ${id}`,
    shared: false,
    source: 'human',
    createdAt: 0,
    updatedAt: 0,
    ...fields,
  };
}

function summary(id: string, month: string, fields: Partial<Summary> = {}): Summary {
  return {
    id,
    memberId: 'me',
    month,
    text: `Résumé ${id}`,
    status: 'draft',
    source: 'human',
    entryIds: [],
    createdAt: 0,
    approvedAt: null,
    ...fields,
  };
}

function provider(id: string, enabled = true): AiProvider {
  return {
    id,
    name: `Moteur ${id}`,
    kind: 'anthropic',
    baseUrl: 'https://ai.example.test',
    model: 'm-1',
    enabled,
    hasSecret: true,
  };
}

const PROJECTS = [project('old', 'Ancien', true), project('p1', 'Refonte du site'), project('p2', 'Support client')];

beforeEach(() => {
  apiCall.mockReset();
  apiCall.mockResolvedValue({});
  setClockOffset(0);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('month filter', () => {
  const notes = [
    note('a', '2025-03-07'),
    note('b', '2025-02-28'),
    note('c', '2025-03-31'),
    note('d', '2025-030-01'),
    note('e', '2024-03-07'),
  ];
  const summaries = [
    summary('s1', '2025-03'),
    summary('s2', '2025-02'),
    summary('s3', '2025-03'),
    summary('s4', '2025-030'),
  ];

  it.each([
    { month: '2025-03', notes: ['a', 'c'], summaries: ['s1', 's3'] },
    { month: '2025-02', notes: ['b'], summaries: ['s2'] },
    { month: '2024-03', notes: ['e'], summaries: [] },
    { month: '2025-04', notes: [], summaries: [] },
  ])('$month', ({ month, notes: noteIds, summaries: summaryIds }) => {
    expect(notesOfMonth(notes, month).map((n) => n.id)).toEqual(noteIds);
    expect(summariesOfMonth(summaries, month).map((s) => s.id)).toEqual(summaryIds);
  });

  it('changing the month shows only its notes and summaries, with counts and empty texts following', () => {
    const { actions } = fakeActions();
    render(
      <WorkScreen
        loaded
        session={SESSION}
        notes={notes}
        summaries={summaries}
        projects={PROJECTS}
        providers={[]}
        actions={actions}
        initialMonth="2025-03"
      />,
    );
    const shown = () => ({
      notes: [...document.querySelectorAll('.note-card .prose')].map((p) => p.textContent),
      summaries: [...document.querySelectorAll('.summary-card .prose')].map((p) => p.textContent),
      count: screen.getByRole('heading', { name: 'Vos notes de travail' }).nextElementSibling!.textContent,
    });
    expect(shown()).toEqual({ notes: ['Note a', 'Note c'], summaries: ['Résumé s1', 'Résumé s3'], count: '2 note(s)' });

    const month = screen.getByLabelText<HTMLInputElement>('Mois');
    fireEvent.change(month, { target: { value: '2025-02' } });
    expect(shown()).toEqual({ notes: ['Note b'], summaries: ['Résumé s2'], count: '1 note(s)' });

    fireEvent.change(month, { target: { value: '2025-04' } });
    expect(shown()).toEqual({ notes: [], summaries: [], count: '0 note(s)' });
    expect(
      screen.getByText('Aucun compte rendu pour ce mois. Les rapports de temps restent disponibles.'),
    ).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Le fil reste à écrire' })).toBeTruthy();

    // Emptying the field keeps the month shown.
    fireEvent.change(month, { target: { value: '' } });
    expect(month.value).toBe('2025-04');
  });
});

describe('cards', () => {
  it.each([
    { fields: { shared: true, source: 'assistant' }, tone: 'badge green', text: 'Partagée' },
    { fields: { shared: false, source: 'assistant' }, tone: 'badge yellow', text: 'Proposée par un assistant' },
    { fields: { shared: false, source: 'human' }, tone: 'badge', text: 'Privée' },
  ])('note badge $text', ({ fields, tone, text }) => {
    const { actions } = fakeActions();
    render(
      <WorkScreen
        loaded
        session={SESSION}
        notes={[note('a', '2025-03-07', fields)]}
        summaries={[]}
        projects={PROJECTS}
        providers={[]}
        actions={actions}
        initialMonth="2025-03"
      />,
    );
    const badge = document.querySelector('.note-card .badge')!;
    expect([badge.className, badge.textContent]).toEqual([tone, text]);
  });

  it('dates a note DD/MM/YYYY and names "Projet" when it has no project name', () => {
    expect(noteDate('2025-03-07')).toBe('07/03/2025');
    const { actions } = fakeActions();
    render(
      <WorkScreen
        loaded
        session={SESSION}
        notes={[note('a', '2025-03-07'), note('b', '2025-03-08', { projectName: '' })]}
        summaries={[]}
        projects={PROJECTS}
        providers={[]}
        actions={actions}
        initialMonth="2025-03"
      />,
    );
    expect([...document.querySelectorAll('.note-card .micro')].map((m) => m.textContent)).toEqual([
      '07/03/2025 · Refonte du site',
      '08/03/2025 · Projet',
    ]);
  });

  it.each([
    {
      fields: { status: 'approved', source: 'ai', entryIds: ['e1', 'e2', 'e3'] },
      badge: ['badge green', 'Validé & partagé'],
      labels: ['Proposition IA', '3 temps source(s)'],
    },
    {
      fields: { status: 'draft', source: 'human', entryIds: [] },
      badge: ['badge yellow', 'Brouillon privé'],
      labels: ['Rédaction manuelle', 'Votre texte'],
    },
    {
      fields: { status: 'draft', source: 'assistant', entryIds: ['e1'] },
      badge: ['badge yellow', 'Brouillon privé'],
      labels: ['Rédaction manuelle', '1 temps source(s)'],
    },
  ])('summary card $badge.1 / $labels.0', ({ fields, badge, labels }) => {
    const { actions } = fakeActions();
    render(
      <WorkScreen
        loaded
        session={SESSION}
        notes={[]}
        summaries={[summary('s', '2025-03', fields)]}
        projects={PROJECTS}
        providers={[]}
        actions={actions}
        initialMonth="2025-03"
      />,
    );
    const card = document.querySelector('.summary-card')!;
    expect([card.querySelector('.badge')!.className, card.querySelector('.badge')!.textContent]).toEqual(badge);
    expect([...card.querySelectorAll('.micro')].map((m) => m.textContent)).toEqual(labels);
  });

  it('draws notes and summaries as text only, keeping their line breaks', () => {
    const written = '<b>gras</b> <img src=x onerror="alert(1)">\n**pas du markdown**\n\n- ligne';
    const { actions } = fakeActions();
    render(
      <WorkScreen
        loaded
        session={SESSION}
        notes={[note('a', '2025-03-07', { text: written, source: 'assistant' })]}
        summaries={[summary('s', '2025-03', { text: written, source: 'ai' })]}
        projects={PROJECTS}
        providers={[]}
        actions={actions}
        initialMonth="2025-03"
      />,
    );
    const paragraphs = [...document.querySelectorAll('.prose')];
    expect(paragraphs).toHaveLength(2);
    for (const paragraph of paragraphs) {
      expect(paragraph.textContent).toBe(written);
      expect(paragraph.children).toHaveLength(0);
      // The style sheet's `prose` keeps line breaks (white-space: pre-wrap).
      expect(paragraph.className).toBe('prose');
    }
    expect(document.querySelector('b, img, strong.prose')).toBeNull();
  });

  it.each([
    { projects: [project('old', 'Ancien', true)], providers: [provider('off', false)], note: true, ai: true },
    { projects: [project('p1', 'Site')], providers: [provider('off', false), provider('on')], note: false, ai: false },
    { projects: [], providers: [], note: true, ai: true },
  ])(
    '"Ajouter une note" disabled $note, "Préparer avec l’IA" disabled $ai',
    ({ projects, providers, note: noteOff, ai }) => {
      const { actions } = fakeActions();
      render(
        <WorkScreen
          loaded
          session={SESSION}
          notes={[]}
          summaries={[]}
          projects={projects}
          providers={providers}
          actions={actions}
          initialMonth="2025-03"
        />,
      );
      expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Ajouter une note' }).disabled).toBe(noteOff);
      expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Préparer avec l’IA' }).disabled).toBe(ai);
    },
  );

  it('opens its dialogs with their titles, for the month shown', () => {
    const { actions, opened } = fakeActions();
    render(
      <WorkScreen
        loaded
        session={SESSION}
        notes={[note('a', '2025-02-07')]}
        summaries={[summary('s', '2025-02')]}
        projects={PROJECTS}
        providers={[provider('on')]}
        actions={actions}
        initialMonth="2025-03"
      />,
    );
    fireEvent.change(screen.getByLabelText('Mois'), { target: { value: '2025-02' } });
    for (const name of [
      'Ajouter une note',
      'Rédiger',
      'Préparer avec l’IA',
      'Relire et valider',
      'Relire / partager',
      'Supprimer cette note',
    ]) {
      fireEvent.click(screen.getByRole('button', { name }));
    }
    expect(opened.map((dialog) => dialog.title)).toEqual([
      'Nouvelle note de travail',
      'Rédiger un compte rendu',
      'Préparer un compte rendu avec l’IA',
      'Relire le compte rendu',
      'Relire la note',
      'Supprimer une note',
    ]);
    expect((opened[1].content as { props: { month: string } }).props.month).toBe('2025-02');
    expect((opened[2].content as { props: { month: string } }).props.month).toBe('2025-02');
  });

  it('deletes a note from its confirmation and closes', async () => {
    const { actions, opened } = fakeActions();
    render(
      <WorkScreen
        loaded
        session={SESSION}
        notes={[note('n7', '2025-03-01')]}
        summaries={[]}
        projects={PROJECTS}
        providers={[]}
        actions={actions}
        initialMonth="2025-03"
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Supprimer cette note' }));
    cleanup();
    render(<>{opened[0].content}</>);
    expect(screen.getByText('Supprimer définitivement cette note de travail ?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Conserver' }));
    expect(actions.close).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Supprimer' }));
    await vi.waitFor(() => expect(actions.close).toHaveBeenCalledTimes(2));
    expect(apiCall.mock.calls).toEqual([['/notes/n7', 'DELETE']]);
    expect(actions.act.mock.calls[0][1]).toBe('Note supprimée.');
  });
});

describe('NoteForm', () => {
  it('creates a note on the first active project, with exactly its four keys', async () => {
    const { actions } = fakeActions();
    render(<NoteForm projects={PROJECTS} session={SESSION} actions={actions} />);
    const select = screen.getByLabelText<HTMLSelectElement>('Projet');
    expect([...select.options].map((o) => o.value)).toEqual(['p1', 'p2']);
    expect(select.value).toBe('p1');
    fireEvent.change(screen.getByLabelText('Date'), { target: { value: '2025-03-07' } });
    fireEvent.change(screen.getByLabelText('Le travail effectué'), { target: { value: 'Livré\nla maquette' } });
    fireEvent.click(screen.getByRole('button', { name: 'Enregistrer' }));
    await vi.waitFor(() => expect(actions.close).toHaveBeenCalledTimes(1));
    expect(apiCall.mock.calls).toEqual([
      ['/notes', 'POST', { text: 'Livré\nla maquette', shared: false, projectId: 'p1', workDate: '2025-03-07' }],
    ]);
    expect(actions.act.mock.calls[0][1]).toBe('Note enregistrée.');
  });

  it('reviews a note: text and sharing only, no project or date fields', async () => {
    const { actions } = fakeActions();
    render(
      <NoteForm
        note={note('n1', '2025-03-07', { text: 'Avant' })}
        projects={PROJECTS}
        session={SESSION}
        actions={actions}
      />,
    );
    expect(screen.queryByLabelText('Projet')).toBeNull();
    expect(screen.queryByLabelText('Date')).toBeNull();
    fireEvent.click(screen.getByLabelText('Partager cette note dans les rapports de l’équipe'));
    fireEvent.click(screen.getByRole('button', { name: 'Enregistrer' }));
    await vi.waitFor(() => expect(actions.close).toHaveBeenCalledTimes(1));
    expect(apiCall.mock.calls).toEqual([['/notes/n1', 'PATCH', { text: 'Avant', shared: true }]]);
  });

  it('stays open with its values when the server refuses', async () => {
    const { actions } = fakeActions();
    apiCall.mockRejectedValueOnce(new Error('Projet introuvable.'));
    render(<NoteForm projects={PROJECTS} session={SESSION} actions={actions} />);
    fireEvent.change(screen.getByLabelText('Le travail effectué'), { target: { value: 'Texte' } });
    fireEvent.click(screen.getByRole('button', { name: 'Enregistrer' }));
    await vi.waitFor(() => expect(actions.act).toHaveBeenCalledTimes(1));
    await actions.act.mock.results[0].value;
    expect(actions.close).not.toHaveBeenCalled();
    expect(screen.getByLabelText<HTMLTextAreaElement>('Le travail effectué').value).toBe('Texte');
  });

  it('dates a new note today in the workspace zone by the ticking clock, not by the sign-in answer', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    // The session was answered at 23:50 in Paris on 6 March; the computer's
    // clock now reads 23:55 Paris and runs 30 minutes behind the server's,
    // so it is 00:25 on 7 March by the server's clock.
    const signedIn = { ...SESSION, serverNow: Date.parse('2025-03-06T22:50:00Z') / 1000 };
    vi.setSystemTime(new Date('2025-03-06T22:55:00.123Z'));
    // Measured offsets carry fractions of a millisecond.
    setClockOffset(1800.0004567);
    render(<NoteForm projects={PROJECTS} session={signedIn} actions={fakeActions().actions} />);
    expect(screen.getByLabelText<HTMLInputElement>('Date').value).toBe('2025-03-07');
    cleanup();

    // Another zone: it is still the 6th in New York.
    const newYork = { ...signedIn, workspace: { ...signedIn.workspace, timezone: 'America/New_York' } };
    render(<NoteForm projects={PROJECTS} session={newYork} actions={fakeActions().actions} />);
    expect(screen.getByLabelText<HTMLInputElement>('Date').value).toBe('2025-03-06');
    cleanup();

    // A zone the calendar rejects does not break the form.
    const broken = { ...signedIn, workspace: { ...signedIn.workspace, timezone: 'Nulle/Part' } };
    render(<NoteForm projects={PROJECTS} session={broken} actions={fakeActions().actions} />);
    expect(screen.getByLabelText<HTMLInputElement>('Date').value).toBe('2025-03-07');
  });
});

describe('SummaryForm', () => {
  it('creates a summary with text and month only', async () => {
    const { actions } = fakeActions();
    render(<SummaryForm month="2025-03" actions={actions} />);
    expect(screen.getByText(/Votre compte rendu de 2025-03\./)).toBeTruthy();
    expect(screen.queryByRole('checkbox')).toBeNull();
    fireEvent.change(screen.getByLabelText('Compte rendu'), { target: { value: 'Un mois\nchargé' } });
    fireEvent.click(screen.getByRole('button', { name: 'Créer le brouillon' }));
    await vi.waitFor(() => expect(actions.close).toHaveBeenCalledTimes(1));
    expect(apiCall.mock.calls).toEqual([['/summaries', 'POST', { text: 'Un mois\nchargé', month: '2025-03' }]]);
    expect(actions.act.mock.calls[0][1]).toBe('Compte rendu enregistré.');
  });

  it.each([
    { status: 'draft', tick: true, sent: 'approved' },
    { status: 'draft', tick: false, sent: 'draft' },
    { status: 'approved', tick: true, sent: 'draft' },
    { status: 'approved', tick: false, sent: 'approved' },
  ])('reviewing a $status summary, toggling the box $tick, sends $sent', async ({ status, tick, sent }) => {
    const { actions } = fakeActions();
    render(
      <SummaryForm summary={summary('s9', '2025-01', { status, text: 'Texte' })} month="2025-03" actions={actions} />,
    );
    // The summary's own month.
    expect(screen.getByText(/Votre compte rendu de 2025-01\./)).toBeTruthy();
    if (tick) fireEvent.click(screen.getByLabelText('J’ai relu ce texte et je le valide pour les rapports'));
    fireEvent.click(screen.getByRole('button', { name: 'Enregistrer mon choix' }));
    await vi.waitFor(() => expect(actions.close).toHaveBeenCalledTimes(1));
    expect(apiCall.mock.calls).toEqual([['/summaries/s9', 'PATCH', { text: 'Texte', status: sent }]]);
  });
});

describe('GenerateSummaryForm', () => {
  const PROVIDERS = [provider('off', false), provider('a'), provider('b')];

  /** An `act` whose answer the test gives, one per call. */
  function heldActions() {
    const { actions } = fakeActions();
    const answers: ((value: boolean) => void)[] = [];
    actions.act.mockImplementation(async (operation: () => Promise<unknown>) => {
      const result = operation().then(
        () => true,
        () => false,
      );
      const held = new Promise<boolean>((resolve) => answers.push(resolve));
      await result;
      return held;
    });
    return { actions, answers };
  }

  function ask() {
    fireEvent.click(screen.getByLabelText(/J’autorise l’envoi/));
    fireEvent.click(screen.getByRole('button', { name: 'Préparer le brouillon' }));
  }

  it('lists the enabled providers and asks concurrently for the chosen one, with consent', async () => {
    const { actions } = fakeActions();
    render(<GenerateSummaryForm month="2025-03" providers={PROVIDERS} actions={actions} />);
    const select = screen.getByLabelText<HTMLSelectElement>('Destinataire IA');
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ['a', 'Moteur a · m-1'],
      ['b', 'Moteur b · m-1'],
    ]);
    expect(document.querySelector('p strong')!.textContent).toBe('2025-03');
    fireEvent.change(select, { target: { value: 'b' } });
    ask();
    await vi.waitFor(() => expect(actions.close).toHaveBeenCalledTimes(1));
    expect(apiCall).toHaveBeenCalledTimes(1);
    const [path, method, body, key] = apiCall.mock.calls[0];
    expect([path, method, body]).toEqual([
      '/summaries/generate',
      'POST',
      { month: '2025-03', providerId: 'b', consent: true },
    ]);
    expect(key).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(actions.act.mock.calls[0].slice(1)).toEqual(['Brouillon préparé. Relisez-le avant de le valider.', true]);
  });

  it('holds back a request without consent', () => {
    const { actions } = fakeActions();
    render(<GenerateSummaryForm month="2025-03" providers={PROVIDERS} actions={actions} />);
    fireEvent.click(screen.getByRole('button', { name: 'Préparer le brouillon' }));
    expect(actions.act).not.toHaveBeenCalled();
  });

  it('shows the busy labels and disables its fields while the provider writes', async () => {
    const { actions, answers } = heldActions();
    render(<GenerateSummaryForm month="2025-03" providers={PROVIDERS} actions={actions} />);
    ask();
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    const submit = screen.getByRole<HTMLButtonElement>('button', { name: 'Rédaction en cours…' });
    expect(submit.disabled).toBe(true);
    expect(screen.getByLabelText<HTMLSelectElement>('Destinataire IA').disabled).toBe(true);
    expect(screen.getByRole<HTMLInputElement>('checkbox').disabled).toBe(true);
    const cancel = screen.getByRole<HTMLButtonElement>('button', { name: 'Fermer pendant la rédaction' });
    expect(cancel.disabled).toBe(false);
    await reactAct(async () => answers[0](true));
    expect(actions.close).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: 'Préparer le brouillon' })).toBeTruthy();
  });

  it('closed during the request, its end closes no other dialog', async () => {
    const { actions, answers } = heldActions();
    const { unmount } = render(<GenerateSummaryForm month="2025-03" providers={PROVIDERS} actions={actions} />);
    ask();
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Fermer pendant la rédaction' }));
    expect(actions.close).toHaveBeenCalledTimes(1);
    unmount();
    await reactAct(async () => answers[0](true));
    expect(actions.close).toHaveBeenCalledTimes(1);
  });

  it('uses one idempotency key per opening: a retry repeats it, a new opening changes it', async () => {
    const { actions } = fakeActions();
    // The first answer is lost (the native side's time limit), the retry succeeds.
    apiCall.mockRejectedValueOnce(new Error('Le serveur ne répond pas.'));
    render(<GenerateSummaryForm month="2025-03" providers={PROVIDERS} actions={actions} />);
    ask();
    await vi.waitFor(() => expect(actions.act).toHaveBeenCalledTimes(1));
    await actions.act.mock.results[0].value;
    expect(actions.close).not.toHaveBeenCalled();
    const retry = await vi.waitFor(() =>
      screen.getByRole<HTMLButtonElement>('button', { name: 'Préparer le brouillon' }),
    );
    expect(retry.disabled).toBe(false);
    fireEvent.click(retry);
    await vi.waitFor(() => expect(actions.close).toHaveBeenCalledTimes(1));
    cleanup();

    render(<GenerateSummaryForm month="2025-03" providers={PROVIDERS} actions={actions} />);
    ask();
    await vi.waitFor(() => expect(apiCall).toHaveBeenCalledTimes(3));
    const keys = apiCall.mock.calls.map((call) => call[3]);
    expect(keys[1]).toBe(keys[0]);
    expect(keys[2]).not.toBe(keys[0]);
  });
});
