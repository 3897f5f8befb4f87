// The settings page: the member's account and password, the workspace's name
// and time zone, the server connection, the workspace's JSON export and, for
// administrators, the audit log. In the desktop it starts with the
// local-space panel.
import { useEffect, useState, type FormEvent } from 'react';
import type { SettingsScreenProps } from '../../foundation/actions';
import { getSyncStatus, isDesktop } from '../../foundation/bridge';
import { Badge, Field, formText, PageHeading, readForm } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';
import { Icon } from '../../foundation/icons';
import type { AuditEvent } from '../../foundation/records';
import { roleLabel } from '../../foundation/roles';
import { changePassword, exportWorkspace, loadAudit, updateWorkspace } from './api';
import { AuditPanel } from './audit';
import { SyncPanel } from './sync-panel';

export { auditActionLabel, auditActionLabels } from './audit';

export function SettingsScreen({
  session,
  serverUrl,
  persistent,
  actions,
  signedOut,
  revision,
  projects,
}: SettingsScreenProps) {
  const [audit, setAudit] = useState<AuditEvent[]>([]);
  const [auditError, setAuditError] = useState('');
  const { member, workspace } = session;
  const admin = member.role === 'admin';
  const local = getSyncStatus().local;

  useEffect(() => {
    if (!admin) return;
    // Only the latest load may land: an answer that a newer load (the next
    // reload) or leaving the page overtook is dropped. A failure keeps the
    // records shown so far above its message; a success clears the message.
    let current = true;
    loadAudit().then(
      (records) => {
        if (!current) return;
        setAudit(records);
        setAuditError('');
      },
      (failure: unknown) => {
        if (current) setAuditError(failure instanceof Error ? failure.message : String(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [admin, revision]);

  const submitPassword = (event: FormEvent<HTMLFormElement>) => {
    const data = readForm(event);
    const body = [formText(data, 'currentPassword'), formText(data, 'password')] as const;
    void actions
      .act(() => changePassword(...body), 'Mot de passe changé. Reconnectez-vous.')
      .then((ok) => {
        // Every earlier sign-in ends with the change: sign in again with the new password.
        if (ok) signedOut();
      });
  };

  const submitWorkspace = (event: FormEvent<HTMLFormElement>) => {
    const data = readForm(event);
    void actions.act(() => updateWorkspace(formText(data, 'name'), formText(data, 'timezone')), 'Espace mis à jour.');
  };

  return (
    <>
      <PageHeading
        eyebrow={translate('VOTRE ESPACE, VOS CHOIX')}
        title={translate('Les paramètres')}
        lead={translate('L’essentiel pour garder un espace qui vous ressemble.')}
      />
      {isDesktop && <SyncPanel projects={projects} actions={actions} />}
      <div className="two-column">
        <section className="panel padded">
          <div className="section-heading">
            <h2>{translate('Votre compte')}</h2>
            <Badge tone="green">{translate(roleLabel(member.role))}</Badge>
          </div>
          <p>
            <strong>{member.name}</strong>
            <br />
            <span className="quiet">{member.email}</span>
          </p>
          <hr />
          {local ? (
            <p className="micro">
              {translate(
                'Cet espace personnel est protégé par votre session système. Il ne crée aucun compte en ligne.',
              )}
            </p>
          ) : (
            <>
              <h3>{translate('Changer le mot de passe')}</h3>
              <form className="stack-form" onSubmit={submitPassword}>
                <Field label={translate('Mot de passe actuel')}>
                  <input
                    name="currentPassword"
                    type="password"
                    autoComplete="current-password"
                    required
                    maxLength={256}
                  />
                </Field>
                <Field label={translate('Nouveau mot de passe')}>
                  <input
                    name="password"
                    type="password"
                    autoComplete="new-password"
                    required
                    minLength={12}
                    maxLength={256}
                  />
                </Field>
                <div>
                  <button type="submit" className="button secondary" disabled={actions.pending}>
                    {translate('Changer mon mot de passe')}
                  </button>
                </div>
              </form>
            </>
          )}
        </section>
        <section className="panel padded">
          <div className="section-heading">
            <h2>{translate('Votre espace')}</h2>
            <Icon name="projects" />
          </div>
          {admin ? (
            <form className="stack-form" onSubmit={submitWorkspace}>
              <Field label={translate('Nom de l’espace')}>
                {/* Made anew when the stored name changes, so a save shows the name as stored. */}
                <input key={workspace.name} name="name" required maxLength={200} defaultValue={workspace.name} />
              </Field>
              <Field
                label={translate('Fuseau de l’équipe')}
                hint={translate('Le fuseau reste fixe après la première saisie pour préserver les rapports.')}
              >
                <input
                  key={workspace.timezone}
                  name="timezone"
                  required
                  maxLength={100}
                  defaultValue={workspace.timezone}
                />
              </Field>
              <div>
                <button type="submit" className="button secondary" disabled={actions.pending}>
                  {translate('Enregistrer')}
                </button>
              </div>
            </form>
          ) : (
            <p>
              {workspace.name}
              <br />
              <span className="quiet">
                {translate('Fuseau : ')}
                {workspace.timezone}
              </span>
            </p>
          )}
          <hr />
          <h3>{translate('Connexion au serveur')}</h3>
          <p className="server-address">{local ? translate('Stockage personnel sur cet ordinateur') : serverUrl}</p>
          {!local && (
            <p className="micro">
              {translate('Les versions web et ordinateur utilisent ce même espace et les mêmes données.')}
            </p>
          )}
          {!local && isDesktop && (
            <p className="micro">
              {persistent
                ? translate('Votre session est conservée dans le trousseau sécurisé de l’ordinateur.')
                : translate('Le trousseau est indisponible. Votre session reste en mémoire jusqu’à la fermeture.')}
            </p>
          )}
        </section>
      </div>
      {admin && !local && (
        <section className="panel padded">
          <div className="section-heading">
            <div>
              <h2>{translate('Emporter vos données')}</h2>
              <p className="quiet">
                {translate('Exportez les projets, les affectations, les temps finalisés et le travail partagé.')}
              </p>
            </div>
            <button
              type="button"
              className="button secondary"
              disabled={actions.pending}
              onClick={() => void actions.act(exportWorkspace, 'Export de l’espace téléchargé.')}
            >
              <Icon name="download" />
              {translate('Exporter en JSON')}
            </button>
          </div>
          <p className="micro">
            {translate(
              'Les chronomètres doivent être finalisés avant cet export. Pour une sauvegarde complète du serveur, suivez la procédure fournie dans le dossier du projet.',
            )}
          </p>
        </section>
      )}
      {admin && <AuditPanel records={audit} error={auditError} />}
    </>
  );
}
