// What the project cards and the member checklist show, as plain functions.
import { translate } from '../../foundation/i18n';
import type { Member, Project, Session } from '../../foundation/records';

/** Every role but `contributor` creates and edits projects and their tasks. */
export function managesProjects(session: Session): boolean {
  return session.member.role !== 'contributor';
}

/**
 * The projects of the chosen switch whose name holds the search text, case
 * folded by French rules (so "ÉTÉ" finds "Projet été"), in the list's order.
 */
export function visibleProjects(projects: readonly Project[], search: string, archived: boolean): Project[] {
  const needle = search.toLocaleLowerCase('fr-FR');
  return projects.filter(
    (project) => project.archived === archived && project.name.toLocaleLowerCase('fr-FR').includes(needle),
  );
}

/** The title of the empty list: a search first, then the archive switch. */
export function emptyTitle(search: string, archived: boolean): string {
  if (search !== '') return translate('Aucun projet trouvé');
  if (archived) return translate('Aucun projet archivé');
  return translate('Tout commence par un projet');
}

/** A member's name as a card shows it; an id nobody here knows reads "Membre". */
export function memberName(id: string, members: readonly Member[], session: Session): string {
  const member = members.find((candidate) => candidate.id === id);
  if (member) return member.name;
  if (id === session.member.id) return session.member.name;
  return translate('Membre');
}

/** The form's checklist: enabled members, and disabled ones still assigned, in the list's order. */
export function assignableMembers(members: readonly Member[], assigned: readonly string[]): Member[] {
  return members.filter((member) => member.enabled || assigned.includes(member.id));
}

export function projectSeconds(project: Project, totals: readonly { id: string; seconds: number }[]): number {
  return totals.find((row) => row.id === project.id)?.seconds ?? 0;
}
