// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Project, Session } from '../../foundation/records';
import { emptyTitle, visibleProjects } from './figures';
import { ProjectForm, ProjectsScreen, ProjectTasksDialog } from './index';
import { fakeActions } from '../../testing/screens';
import { member } from '../../testing/records';

const apiCall = vi.hoisted(() => vi.fn(async (..._args: unknown[]): Promise<unknown> => ({})));
vi.mock('../../foundation/api', () => ({ apiCall }));

function project(id: string, name: string, fields: Partial<Project> = {}): Project {
  return {
    id,
    name,
    description: '',
    color: '#c2410c',
    archived: false,
    version: 3,
    memberIds: [],
    tasks: [],
    ...fields,
  };
}

function session(role: string, id = 'me', name = 'Alice Martin'): Session {
  return {
    member: member(id, name, role),
    workspace: { id: 'w', name: 'Atelier', timezone: 'Europe/Paris' },
    csrf: '',
    serverNow: 0,
  };
}

const PROJECTS = [
  project('p1', 'Refonte du site'),
  project('p2', 'Projet été'),
  project('p3', 'Été archivé', { archived: true }),
  project('p4', 'Support client'),
];

beforeEach(() => {
  apiCall.mockReset();
  apiCall.mockResolvedValue({});
});

afterEach(cleanup);

describe('project list filters', () => {
  it.each([
    { search: '', archived: false, names: ['Refonte du site', 'Projet été', 'Support client'] },
    { search: '', archived: true, names: ['Été archivé'] },
    { search: 'ÉTÉ', archived: false, names: ['Projet été'] },
    { search: 'été', archived: true, names: ['Été archivé'] },
    { search: 'SITE', archived: false, names: ['Refonte du site'] },
    { search: 'ite', archived: false, names: ['Refonte du site'] },
    { search: 'site', archived: true, names: [] },
    { search: 'rien', archived: false, names: [] },
  ])('search "$search", archived $archived', ({ search, archived, names }) => {
    expect(visibleProjects(PROJECTS, search, archived).map((p) => p.name)).toEqual(names);
  });

  it.each([
    { search: 'x', archived: true, title: 'Aucun projet trouvé' },
    { search: '', archived: true, title: 'Aucun projet archivé' },
    { search: '', archived: false, title: 'Tout commence par un projet' },
  ])('empty title for search "$search", archived $archived', ({ search, archived, title }) => {
    expect(emptyTitle(search, archived)).toBe(title);
  });

  it('the screen filters as typed and switched, keeping the list order', () => {
    const { actions } = fakeActions();
    render(
      <ProjectsScreen
        loaded
        session={session('admin')}
        projects={PROJECTS}
        members={[]}
        actions={actions}
        totals={[]}
      />,
    );
    const names = () => screen.queryAllByRole('heading', { level: 2 }).map((h) => h.textContent);
    expect(names()).toEqual(['Refonte du site', 'Projet été', 'Support client']);
    fireEvent.change(screen.getByRole('searchbox', { name: 'Rechercher un projet' }), { target: { value: 'ÉTÉ' } });
    expect(names()).toEqual(['Projet été']);
    fireEvent.click(screen.getByRole('button', { name: 'Archivés' }));
    expect(names()).toEqual(['Été archivé']);
    expect(screen.getByRole('button', { name: 'Archivés' }).className).toBe('selected');
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'zzz' } });
    expect(screen.getByRole('heading', { name: 'Aucun projet trouvé' })).toBeTruthy();
  });

  it.each([
    {
      role: 'contributor',
      archived: false,
      title: 'Tout commence par un projet',
      detail: 'Votre responsable vous affectera vos premiers projets.',
    },
    {
      role: 'manager',
      archived: false,
      title: 'Tout commence par un projet',
      detail: 'Créez un projet et affectez les membres qui y participent.',
    },
    {
      role: 'admin',
      archived: true,
      title: 'Aucun projet archivé',
      detail: 'Créez un projet et affectez les membres qui y participent.',
    },
  ])('empty state of a $role (archived $archived)', ({ role, archived, title, detail }) => {
    const { actions } = fakeActions();
    render(<ProjectsScreen loaded session={session(role)} projects={[]} members={[]} actions={actions} totals={[]} />);
    if (archived) fireEvent.click(screen.getByRole('button', { name: 'Archivés' }));
    const empty = document.querySelector('.empty')!;
    expect(empty.querySelector('h3')!.textContent).toBe(title);
    expect(empty.querySelector('p')!.textContent).toBe(detail);
  });
});

describe('project cards', () => {
  const members = ['a', 'b', 'c', 'd', 'e'].map((id) => member(id, `Nom ${id.toUpperCase()}`));

  it.each([
    { role: 'contributor', controls: 0 },
    { role: 'manager', controls: 1 },
    { role: 'admin', controls: 1 },
  ])('a $role sees $controls set(s) of management controls', ({ role, controls }) => {
    const { actions } = fakeActions();
    render(
      <ProjectsScreen
        loaded
        session={session(role)}
        projects={[PROJECTS[0]]}
        members={members}
        actions={actions}
        totals={[]}
      />,
    );
    expect(screen.queryAllByRole('button', { name: 'Nouveau projet' })).toHaveLength(controls);
    expect(screen.queryAllByRole('button', { name: 'Modifier Refonte du site' })).toHaveLength(controls);
    expect(screen.queryAllByRole('button', { name: 'Tâches' })).toHaveLength(controls);
  });

  it('shows the tint, the month total, active tasks, four avatars and every member counted', () => {
    const { actions } = fakeActions();
    const shown = project('p1', 'Refonte du site', {
      color: '#087f75',
      memberIds: ['a', 'me', 'ghost', 'b', 'c', 'd'],
      tasks: [
        { id: 't1', projectId: 'p1', name: 'Maquettes', archived: false },
        { id: 't2', projectId: 'p1', name: 'Ancienne', archived: true },
        { id: 't3', projectId: 'p1', name: 'Intégration', archived: false },
      ],
    });
    render(
      <ProjectsScreen
        loaded
        session={session('contributor', 'me', 'zoé Sørensen')}
        projects={[shown, project('p2', 'Autre', { description: 'Ligne 1' })]}
        members={members}
        actions={actions}
        totals={[
          { ...project('p2', 'Autre'), seconds: 60 },
          { ...shown, seconds: 7 * 3600 + 5 * 60 + 59 },
        ]}
      />,
    );
    const [card, other] = document.querySelectorAll('article.project-card');
    const tile = card.querySelector<HTMLElement>('.project-tile')!;
    expect(tile.style.color).toBe('rgb(8, 127, 117)');
    // #rrggbb16: alpha 0x16 / 255.
    expect(tile.style.background).toBe('rgba(8, 127, 117, 0.086)');
    expect(card.querySelector('.project-meta')!.textContent).toBe('7h 05 ce mois2 tâche(s)');
    expect(card.querySelector('.project-description')!.textContent).toBe('Un espace pour avancer ensemble.');
    expect(other.querySelector('.project-description')!.textContent).toBe('Ligne 1');
    // The signed-in member when not among `members`, then "Membre" for an unknown id.
    expect([...card.querySelectorAll('.avatar')].map((a) => a.textContent)).toEqual(['NA', 'ZS', 'M', 'NB']);
    expect(card.querySelector('.avatar-group .quiet')!.textContent).toBe('6 membre(s)');
    expect(other.querySelector('.project-meta strong')!.textContent).toBe('0h 01');
  });

  it('opens the forms in the root dialog with their titles', () => {
    const { actions, opened } = fakeActions();
    render(
      <ProjectsScreen
        loaded
        session={session('admin')}
        projects={[PROJECTS[0]]}
        members={[]}
        actions={actions}
        totals={[]}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Nouveau projet' }));
    fireEvent.click(screen.getByRole('button', { name: 'Modifier Refonte du site' }));
    fireEvent.click(screen.getByRole('button', { name: 'Tâches' }));
    expect(opened.map((dialog) => dialog.title)).toEqual([
      'Nouveau projet',
      'Modifier le projet',
      'Tâches · Refonte du site',
    ]);
  });
});

describe('ProjectForm', () => {
  const members = [
    member('a', 'Alice Martin', 'admin'),
    member('x', 'Xavier Ancien', 'contributor', false),
    member('b', 'Bruno Petit'),
    member('y', 'Yves Parti', 'contributor', false),
    member('c', 'Camille Roy'),
  ];

  // The label also holds the avatar's initials, hidden from assistive technology.
  const box = (name: string) => screen.getByRole('checkbox', { name });

  function submit() {
    fireEvent.click(screen.getByRole('button', { name: 'Enregistrer' }));
  }

  it('creates a project with the default colour, no member ticked, and the exact body', async () => {
    const { actions } = fakeActions();
    render(<ProjectForm members={members} actions={actions} />);
    expect(screen.getByLabelText<HTMLInputElement>('Couleur').value).toBe('#087f75');
    expect(screen.queryByLabelText('Archiver ce projet')).toBeNull();
    // Disabled members not assigned are not offered.
    expect(screen.queryByText(/Xavier/)).toBeNull();
    expect(screen.getAllByRole('checkbox').every((box) => !(box as HTMLInputElement).checked)).toBe(true);
    fireEvent.change(screen.getByLabelText('Nom du projet'), { target: { value: 'Nouveau site' } });
    submit();
    await vi.waitFor(() => expect(actions.close).toHaveBeenCalledTimes(1));
    expect(apiCall.mock.calls).toEqual([
      ['/projects', 'POST', { name: 'Nouveau site', description: '', color: '#087f75', memberIds: [] }],
    ]);
    expect(actions.act.mock.calls[0][1]).toBe('Projet créé.');
  });

  it('sends the members in ticking order', async () => {
    const { actions } = fakeActions();
    render(<ProjectForm members={members} actions={actions} />);
    fireEvent.change(screen.getByLabelText('Nom du projet'), { target: { value: 'P' } });
    for (const name of ['Camille Roy', 'Alice Martin', 'Bruno Petit']) fireEvent.click(box(name));
    fireEvent.click(box('Alice Martin'));
    submit();
    await vi.waitFor(() => expect(apiCall).toHaveBeenCalledTimes(1));
    expect((apiCall.mock.calls[0][2] as { memberIds: string[] }).memberIds).toEqual(['c', 'b']);
  });

  it('edits with exactly the keys of a project change; a disabled member unticked leaves at once', async () => {
    const { actions } = fakeActions();
    const edited = project('p9', 'Site', {
      description: 'Avant',
      color: '#123abc',
      memberIds: ['x', 'a', 'ghost'],
      archived: false,
      version: 7,
    });
    render(<ProjectForm project={edited} members={members} actions={actions} />);
    const listed = () => [...document.querySelectorAll('.checklist .check-row')].map((row) => row.textContent);
    expect(listed()).toEqual(['AMAlice Martin', 'XAXavier Ancien (désactivé)', 'BPBruno Petit', 'CRCamille Roy']);
    fireEvent.click(box('Xavier Ancien (désactivé)'));
    expect(listed()).toEqual(['AMAlice Martin', 'BPBruno Petit', 'CRCamille Roy']);
    fireEvent.click(box('Camille Roy'));
    fireEvent.change(screen.getByLabelText('Description'), { target: { value: 'Après\nligne 2' } });
    fireEvent.click(screen.getByLabelText('Archiver ce projet'));
    submit();
    await vi.waitFor(() => expect(actions.close).toHaveBeenCalledTimes(1));
    expect(apiCall.mock.calls).toEqual([
      [
        '/projects/p9',
        'PATCH',
        {
          name: 'Site',
          description: 'Après\nligne 2',
          color: '#123abc',
          memberIds: ['a', 'ghost', 'c'],
          archived: true,
          version: 7,
        },
      ],
    ]);
    expect(actions.act.mock.calls[0][1]).toBe('Projet mis à jour.');
  });

  it('keeps the dialog open and the values when the change is refused', async () => {
    const { actions } = fakeActions();
    apiCall.mockRejectedValueOnce(new Error('Ce projet a changé. Actualisez.'));
    render(<ProjectForm project={project('p9', 'Site')} members={members} actions={actions} />);
    fireEvent.change(screen.getByLabelText('Nom du projet'), { target: { value: 'Site 2' } });
    submit();
    await vi.waitFor(() => expect(actions.act).toHaveBeenCalledTimes(1));
    await actions.act.mock.results[0].value;
    expect(actions.close).not.toHaveBeenCalled();
    expect(screen.getByLabelText<HTMLInputElement>('Nom du projet').value).toBe('Site 2');
  });
});

describe('ProjectTasksDialog', () => {
  const tasks = [
    { id: 't1', projectId: 'p1', name: 'Maquettes', archived: false },
    { id: 't2', projectId: 'p1', name: 'Ancienne file', archived: true },
  ];

  it('lists every task with its state and toggles one with its name unchanged', async () => {
    const { actions } = fakeActions();
    render(<ProjectTasksDialog project={project('p1', 'Site', { tasks })} actions={actions} />);
    const rows = [...document.querySelectorAll('.task-row')];
    expect(rows.map((row) => row.textContent)).toEqual(['MaquettesActiveArchiver', 'Ancienne fileArchivéeRéactiver']);
    fireEvent.click(within(rows[1] as HTMLElement).getByRole('button', { name: 'Réactiver' }));
    await vi.waitFor(() => expect(actions.close).toHaveBeenCalledTimes(1));
    expect(apiCall.mock.calls).toEqual([['/tasks/t2', 'PATCH', { name: 'Ancienne file', archived: false }]]);
    expect(actions.act.mock.calls[0][1]).toBe('Tâche mise à jour.');
  });

  it('adds a task by its typed name', async () => {
    const { actions } = fakeActions();
    render(<ProjectTasksDialog project={project('p1', 'Site', { tasks })} actions={actions} />);
    fireEvent.change(screen.getByLabelText('Nom de la nouvelle tâche'), { target: { value: ' Recette ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Ajouter' }));
    await vi.waitFor(() => expect(actions.close).toHaveBeenCalledTimes(1));
    expect(apiCall.mock.calls).toEqual([['/projects/p1/tasks', 'POST', { name: ' Recette ' }]]);
    expect(actions.act.mock.calls[0][1]).toBe('Tâche créée.');
  });

  it('an archived project keeps its tasks changeable but refuses new ones', async () => {
    const { actions } = fakeActions();
    render(<ProjectTasksDialog project={project('p1', 'Site', { tasks, archived: true })} actions={actions} />);
    expect(screen.getByLabelText<HTMLInputElement>('Nom de la nouvelle tâche').disabled).toBe(true);
    expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Ajouter' }).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Archiver' }));
    await vi.waitFor(() =>
      expect(apiCall).toHaveBeenCalledWith('/tasks/t1', 'PATCH', { name: 'Maquettes', archived: true }),
    );
  });

  it('stays open when the change fails', async () => {
    const { actions } = fakeActions();
    apiCall.mockRejectedValueOnce(new Error('Accès refusé.'));
    render(<ProjectTasksDialog project={project('p1', 'Site', { tasks })} actions={actions} />);
    fireEvent.click(screen.getByRole('button', { name: 'Archiver' }));
    await vi.waitFor(() => expect(actions.act).toHaveBeenCalledTimes(1));
    await actions.act.mock.results[0].value;
    expect(actions.close).not.toHaveBeenCalled();
  });
});
