// The layout as a function of its inputs: role and mode decide the
// navigation; the sync status and the connection decide the status line.
import { describe, expect, it } from 'vitest';
import { currentPage, pages, statusLine, visiblePages } from './navigation';

const ALL = ['dashboard', 'times', 'projects', 'work', 'reports', 'team', 'integrations', 'settings'];

describe('navigation by role and mode', () => {
  it.each([
    ['admin', false, ALL],
    ['manager', false, ALL],
    ['contributor', false, ALL.filter((id) => id !== 'team')],
    ['admin', true, ALL.filter((id) => id !== 'team' && id !== 'integrations')],
    ['contributor', true, ALL.filter((id) => id !== 'team' && id !== 'integrations')],
  ])('%s, personal space %s', (role, local, ids) => {
    expect(visiblePages(role, local).map((entry) => entry.id)).toEqual(ids);
  });

  it('shows the dashboard for a page that is not visible, and the chosen page otherwise', () => {
    const personal = visiblePages('admin', true);
    expect(currentPage('team', personal).id).toBe('dashboard');
    expect(currentPage('team', personal).name).toBe('Vue d’ensemble');
    expect(currentPage('nowhere', personal).id).toBe('dashboard');
    expect(currentPage('reports', personal).id).toBe('reports');
  });

  it('names and draws every entry', () => {
    expect(pages.map((entry) => [entry.id, entry.name, entry.icon])).toEqual([
      ['dashboard', 'Vue d’ensemble', 'clock'],
      ['times', 'Les temps', 'report'],
      ['projects', 'Les projets', 'projects'],
      ['work', 'Le fil du travail', 'edit'],
      ['reports', 'Les rapports', 'report'],
      ['team', 'L’équipe', 'team'],
      ['integrations', 'Les connexions', 'spark'],
      ['settings', 'Paramètres', 'settings'],
    ]);
  });
});

describe('status line', () => {
  const sync = (local: boolean, conflict: string, pending: number) => ({ local, offline: false, pending, conflict });
  it.each([
    // local, conflict, pending, online -> line
    [true, 'refusé', 3, false, 'Espace local'],
    [true, '', 0, true, 'Espace local'],
    [false, 'refusé', 3, true, 'Conflit à résoudre'],
    [false, 'refusé', 0, false, 'Conflit à résoudre'],
    [false, '', 2, false, 'En attente d’envoi'],
    [false, '', 2, true, 'En attente d’envoi'],
    [false, '', 0, true, 'Espace synchronisé'],
    [false, '', 0, false, 'Hors connexion'],
  ])('local %s, conflict "%s", pending %s, online %s -> %s', (local, conflict, pending, online, line) => {
    expect(statusLine(sync(local, conflict, pending), online)).toBe(line);
  });
});
