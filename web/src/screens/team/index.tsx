// The team page: the workspace's members, their role and whether their
// account is active. Administrators also create and edit accounts, set a new
// password and stop a member's forgotten timer; managers only read.
import type { TeamScreenProps } from '../../foundation/actions';
import { Avatar, Badge, PageHeading } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';
import { Icon } from '../../foundation/icons';
import { ScrollBox } from '../../foundation/scroll-box';
import type { Member } from '../../foundation/records';
import { roleLabel } from '../../foundation/roles';
import { memberTimer } from './api';
import { MemberForm, ResetPasswordForm, ResolveTimerForm } from './forms';

export { MemberForm, ResetPasswordForm, ResolveTimerForm } from './forms';

export function TeamScreen({ session, members, loaded, actions }: TeamScreenProps) {
  const admin = session.member.role === 'admin';
  const activeCount = members.filter((member) => member.enabled).length;

  const resolveTimer = (member: Member) => {
    // One change: the lookup either opens the stop dialog or fails with a notice.
    void actions.act(async () => {
      const timer = await memberTimer(member);
      if (!timer) throw new Error(translate('Ce membre n’a aucun chronomètre actif.'));
      actions.open(
        translate('Intervention sur un chronomètre'),
        <ResolveTimerForm member={member} timer={timer} actions={actions} />,
      );
    });
  };

  return (
    <>
      <PageHeading
        eyebrow={translate('LE TEMPS SE PARTAGE')}
        title={translate('Votre équipe')}
        lead={translate('Des rôles clairs, un espace commun.')}
      >
        {admin && (
          <button
            type="button"
            className="button primary"
            onClick={() => actions.open(translate('Ajouter un membre'), <MemberForm actions={actions} />)}
          >
            <Icon name="plus" />
            {translate('Ajouter un membre')}
          </button>
        )}
      </PageHeading>
      <section className="panel">
        {!loaded ? (
          // Neither a count nor an empty table before the list is here: both would read as data.
          <p className="loading">{translate('Chargement de l’équipe…')}</p>
        ) : (
          <>
            <div className="section-heading padded-heading">
              <h2>
                {activeCount} {translate('membre(s) actif(s)')}
              </h2>
              <span className="quiet">{session.workspace.name}</span>
            </div>
            <ScrollBox label={translate('Votre équipe')}>
              <table>
                <thead>
                  <tr>
                    <th>{translate('Membre')}</th>
                    <th>{translate('Rôle')}</th>
                    <th>{translate('Accès')}</th>
                    {admin && <th>{translate('Gestion')}</th>}
                  </tr>
                </thead>
                <tbody>
                  {members.map((member) => (
                    <tr key={member.id}>
                      <td>
                        <div className="person-cell">
                          <Avatar name={member.name} />
                          <div>
                            <strong>{member.name}</strong>
                            {member.id === session.member.id && <span className="quiet"> {translate('· vous')}</span>}
                            <span className="cell-secondary">{member.email}</span>
                          </div>
                        </div>
                      </td>
                      <td>{translate(roleLabel(member.role))}</td>
                      <td>
                        {member.enabled ? (
                          <Badge tone="green">{translate('Actif')}</Badge>
                        ) : (
                          <Badge>{translate('Désactivé')}</Badge>
                        )}
                      </td>
                      {admin && (
                        <td>
                          <div className="button-group">
                            <button
                              type="button"
                              className="text-button"
                              onClick={() =>
                                actions.open(
                                  translate('Gérer le membre'),
                                  <MemberForm member={member} actions={actions} />,
                                )
                              }
                            >
                              {translate('Modifier')}
                            </button>
                            <button
                              type="button"
                              className="text-button"
                              onClick={() =>
                                actions.open(
                                  translate('Réinitialiser l’accès'),
                                  <ResetPasswordForm member={member} actions={actions} />,
                                )
                              }
                            >
                              {translate('Mot de passe')}
                            </button>
                            <button
                              type="button"
                              className="icon-button"
                              aria-label={translate('Résoudre le chronomètre de {0}', member.name)}
                              title={translate('Résoudre le chronomètre de {0}', member.name)}
                              disabled={actions.pending}
                              onClick={() => resolveTimer(member)}
                            >
                              <Icon name="clock" size={17} />
                            </button>
                          </div>
                        </td>
                      )}
                    </tr>
                  ))}
                </tbody>
              </table>
            </ScrollBox>
          </>
        )}
      </section>
    </>
  );
}
