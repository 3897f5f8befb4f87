// The audit log ("Journal de gestion") of the settings page: the operation
// names and the table of the latest records.
import { getLocaleTag, translate } from '../../foundation/i18n';
import type { AuditEvent } from '../../foundation/records';
import { ScrollBox } from '../../foundation/scroll-box';

/** Operation names by action key (French; translated when drawn). */
export const auditActionLabels: Readonly<Record<string, string>> = {
  'workspace.setup': 'Création de l’espace',
  'workspace.update': 'Modification de l’espace',
  'member.create': 'Création d’un compte',
  'member.update': 'Modification des droits',
  'member.password': 'Changement du mot de passe',
  'member.password_reset': 'Réinitialisation du mot de passe',
  'time.correct': 'Correction d’un temps',
  'time.description': 'Correction d’une description',
  'time.delete': 'Suppression d’un temps',
  'time.create': 'Saisie manuelle',
  'timer.start': 'Démarrage du chronomètre',
  'timer.pause': 'Mise en pause',
  'timer.resume': 'Reprise du chronomètre',
  'timer.stop': 'Finalisation du temps',
  'timer.admin_resolve': 'Intervention administrateur',
  'project.create': 'Création d’un projet',
  'project.update': 'Modification d’un projet',
  'report.export_create': 'Préparation d’un rapport',
  'report.download': 'Téléchargement d’un rapport',
  'mcp.token_create': 'Création d’un accès assistant',
  'mcp.token_revoke': 'Révocation d’un accès assistant',
  'provider.create': 'Ajout d’un fournisseur IA',
  'provider.update': 'Configuration d’un fournisseur IA',
  'summary.review': 'Relecture d’un compte rendu',
  'summary.generate': 'Préparation d’un brouillon IA',
  'workspace.import': 'Import des données',
};

const SHOWN_RECORDS = 30;

/** The French name of an action; unlisted keys are named by their prefix. */
export function auditActionLabel(action: string): string {
  if (Object.hasOwn(auditActionLabels, action)) return auditActionLabels[action];
  if (action.startsWith('note.')) return 'Mise à jour d’une note';
  if (action.startsWith('task.')) return 'Gestion d’une tâche';
  return 'Mise à jour de l’espace';
}

export function AuditPanel({ records, error }: { records: AuditEvent[]; error: string }) {
  return (
    <section className="panel">
      <div className="section-heading padded-heading">
        <h2>{translate('Journal de gestion')}</h2>
        <span className="quiet">{translate('Dernières opérations')}</span>
      </div>
      {error !== '' && <p className="notice error">{error}</p>}
      <ScrollBox label={translate('Journal de gestion')}>
        <table>
          <thead>
            <tr>
              <th>{translate('Opération')}</th>
              <th>{translate('Par')}</th>
              <th>{translate('Date')}</th>
            </tr>
          </thead>
          <tbody>
            {records.slice(0, SHOWN_RECORDS).map((record, index) => (
              <tr key={`${index}:${record.id}`}>
                <td>{translate(auditActionLabel(record.action))}</td>
                <td>{record.actorName ? record.actorName : translate('Système')}</td>
                <td>{new Date(record.createdAt * 1000).toLocaleString(getLocaleTag())}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </ScrollBox>
    </section>
  );
}
