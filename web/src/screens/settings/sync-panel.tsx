// The local-space panel at the top of the desktop's settings page: which
// space this window uses, synchronisation, the switch between spaces, the
// local copy and the way out of a conflict. For now it only names the space;
// the full panel replaces this file.
import type { Actions } from '../../foundation/actions';
import { getSyncStatus } from '../../foundation/bridge';
import { translate } from '../../foundation/i18n';
import type { Project } from '../../foundation/records';

export interface SyncPanelProps {
  /** The team space's projects, the targets of a transfer of personal times. */
  projects: Project[];
  actions: Actions;
}

export function SyncPanel(props: SyncPanelProps) {
  void props;
  const { local } = getSyncStatus();
  return (
    <section className="panel padded">
      <h2>{local ? translate('Sur cet ordinateur') : translate('Connexion et synchronisation')}</h2>
    </section>
  );
}
