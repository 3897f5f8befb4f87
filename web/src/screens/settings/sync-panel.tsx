// The local-space panel at the top of the desktop's settings page: which
// space this window uses, synchronisation, the switch between spaces, the
// local copy and the way out of a conflict.
import type { Actions } from '../../foundation/actions';
import { getSyncStatus } from '../../foundation/bridge';
import { translate } from '../../foundation/i18n';
import type { Project } from '../../foundation/records';
import { archiveConflict, exportLocalCopy, leavePersonal, startPersonal, synchronise } from './local-space';
import { PersonalTransferForm } from './transfer-form';

export interface SyncPanelProps {
  /** The team space's projects, the targets of a transfer of personal times. */
  projects: Project[];
  actions: Actions;
}

export function SyncPanel({ projects, actions }: SyncPanelProps) {
  // Read at every drawing: the queue and the conflict change without an event of their own.
  const { local, conflict } = getSyncStatus();

  // A switch that works shows nothing: the native side announces the new
  // session and every window boots again in the other space. One that fails
  // leaves the window where it was, so its message is shown the way every
  // failed change is, and nothing is reloaded.
  const switchSpace = (change: () => Promise<void>) => {
    change().catch((failure: unknown) => {
      void actions.act(() => Promise.reject(failure instanceof Error ? failure : new Error(String(failure))));
    });
  };

  const openTransfer = () =>
    actions.open(
      translate('Transférer mon travail local'),
      <PersonalTransferForm projects={projects} actions={actions} />,
    );

  const exportButton = (
    <button
      type="button"
      className="button secondary"
      onClick={() => void actions.act(exportLocalCopy, 'Copie locale préparée.')}
    >
      {translate('Exporter la copie locale')}
    </button>
  );

  return (
    <section className="panel padded">
      <h2>{local ? translate('Sur cet ordinateur') : translate('Connexion et synchronisation')}</h2>
      <p>
        {local
          ? translate(
              'Votre espace fonctionne sans compte en ligne ni serveur. Les données restent dans le dossier privé de l’application.',
            )
          : translate(
              'Vos chronomètres sont enregistrés localement avant envoi. La file est conservée après fermeture du logiciel.',
            )}
      </p>
      <div className="button-group">
        {local ? (
          <button type="button" className="button primary" onClick={() => switchSpace(leavePersonal)}>
            {translate('Ouvrir un espace d’équipe')}
          </button>
        ) : (
          <>
            <button
              type="button"
              className="button secondary"
              onClick={() => void actions.act(synchronise, 'Synchronisation vérifiée.')}
            >
              {translate('Synchroniser')}
            </button>
            <button type="button" className="button secondary" onClick={openTransfer}>
              {translate('Transférer mon travail local')}
            </button>
            <button type="button" className="button secondary" onClick={() => switchSpace(startPersonal)}>
              {translate('Ouvrir mon espace personnel')}
            </button>
          </>
        )}
        {exportButton}
      </div>
      {conflict !== '' && (
        <div className="notice error" role="alert">
          <div>
            <strong>{translate('Synchronisation à résoudre')}</strong>
            <p>{conflict}</p>
            <p>
              {translate(
                'Vos actions restent sur cet ordinateur. Terminez le temps local, exportez la copie, puis archivez la file pour reprendre l’état du serveur. Vous pourrez réintroduire les durées après vérification.',
              )}
            </p>
            <button
              type="button"
              className="button secondary"
              onClick={() => void actions.act(archiveConflict, 'Actions locales archivées ; état du serveur rechargé.')}
            >
              {translate('Archiver la file et conserver le serveur')}
            </button>
          </div>
        </div>
      )}
      <p className="micro">
        {translate(
          'La copie locale contient vos notes privées. Conservez-la dans un emplacement personnel protégé. Une copie de l’état précédent est également conservée lors de chaque écriture.',
        )}
      </p>
    </section>
  );
}
