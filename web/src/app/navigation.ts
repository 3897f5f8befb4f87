// The navigation table and what depends on the member's role and the mode:
// which entries the sidebar shows, which page is current, and the one-line
// connection status under the navigation.
import type { SyncStatus } from '../foundation/bridge';
import { translate } from '../foundation/i18n';
import type { IconName } from '../foundation/icons';

export type PageId = 'dashboard' | 'times' | 'projects' | 'work' | 'reports' | 'team' | 'integrations' | 'settings';

export interface PageEntry {
  id: PageId;
  /** Translated once, when the page loads; a language change reloads the page. */
  name: string;
  icon: IconName;
}

/** In sidebar order. */
export const pages: readonly PageEntry[] = [
  { id: 'dashboard', name: translate('Vue d’ensemble'), icon: 'clock' },
  { id: 'times', name: translate('Les temps'), icon: 'report' },
  { id: 'projects', name: translate('Les projets'), icon: 'projects' },
  { id: 'work', name: translate('Le fil du travail'), icon: 'edit' },
  { id: 'reports', name: translate('Les rapports'), icon: 'report' },
  { id: 'team', name: translate('L’équipe'), icon: 'team' },
  { id: 'integrations', name: translate('Les connexions'), icon: 'spark' },
  { id: 'settings', name: translate('Paramètres'), icon: 'settings' },
];

// Entries hidden by role or mode; every other entry is always shown, and what
// a screen lets each role do is that screen's business.
const hiddenFor: readonly { applies: (role: string, local: boolean) => boolean; pages: readonly PageId[] }[] = [
  { applies: (role) => role === 'contributor', pages: ['team'] },
  { applies: (_role, local) => local, pages: ['team', 'integrations'] },
];

export function visiblePages(role: string, local: boolean): PageEntry[] {
  const hidden = new Set(hiddenFor.filter((rule) => rule.applies(role, local)).flatMap((rule) => rule.pages));
  return pages.filter((entry) => !hidden.has(entry.id));
}

/** The chosen page when it is visible, else the dashboard (the choice itself is kept). */
export function currentPage(chosen: string, visible: readonly PageEntry[]): PageEntry {
  return visible.find((entry) => entry.id === chosen) ?? pages[0];
}

// The first line that applies, as a French text.
const statusLines: readonly { applies: (sync: SyncStatus, online: boolean) => boolean; text: string }[] = [
  { applies: (sync) => sync.local, text: 'Espace local' },
  { applies: (sync) => sync.conflict !== '', text: 'Conflit à résoudre' },
  { applies: (sync) => sync.pending > 0, text: 'En attente d’envoi' },
  { applies: (_sync, online) => online, text: 'Espace synchronisé' },
  { applies: () => true, text: 'Hors connexion' },
];

/** The connection status under the navigation (French; translated when drawn). */
export function statusLine(sync: SyncStatus, online: boolean): string {
  return statusLines.find((line) => line.applies(sync, online))!.text;
}
