// The administrator's dialogs of the team page. The forms are uncontrolled and
// read at submission; a refusal leaves the dialog open with what was typed.
import type { FormEvent } from 'react';
import type { Actions } from '../../foundation/actions';
import { Field, FormFooter, formText, readForm } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';
import type { Member, TimeEntry } from '../../foundation/records';
import { roleLabels, type Role } from '../../foundation/roles';
import { createMember, replacePassword, stopMemberTimer, updateMember } from './api';

const ROLES = Object.keys(roleLabels) as Role[];

/** Closes the dialog once the change went through; a failure keeps it open. */
function closeWhenDone(actions: Actions, done: Promise<boolean>): void {
  void done.then((ok) => {
    if (ok) actions.close();
  });
}

/** Creates a member (no `member`) or edits one. */
export function MemberForm({ member, actions }: { member?: Member; actions: Actions }) {
  const submit = (event: FormEvent<HTMLFormElement>) => {
    const data = readForm(event);
    const name = formText(data, 'name');
    const email = formText(data, 'email');
    const role = formText(data, 'role');
    if (member) {
      const enabled = data.get('enabled') !== null;
      closeWhenDone(
        actions,
        actions.act(() => updateMember(member, { name, email, role, enabled }), 'Membre mis à jour.'),
      );
    } else {
      const password = formText(data, 'password');
      closeWhenDone(
        actions,
        actions.act(() => createMember({ name, email, role, password }), 'Compte créé.'),
      );
    }
  };

  return (
    <form className="stack-form" onSubmit={submit}>
      <Field label={translate('Nom')}>
        <input name="name" required maxLength={200} defaultValue={member?.name ?? ''} autoFocus />
      </Field>
      <Field label={translate('Adresse e-mail')}>
        <input
          name="email"
          type="email"
          required
          maxLength={254}
          autoComplete="off"
          defaultValue={member?.email ?? ''}
        />
      </Field>
      <Field label={translate('Rôle')}>
        <select name="role" defaultValue={member?.role ?? 'contributor'}>
          {ROLES.map((role) => (
            <option key={role} value={role}>
              {translate(roleLabels[role])}
            </option>
          ))}
        </select>
      </Field>
      <p className="micro">
        {translate(
          'Le contributeur suit ses temps. Le responsable gère les projets et les temps de l’équipe. L’administrateur gère aussi les accès, les intégrations et les exports mensuels.',
        )}
      </p>
      {member ? (
        <label className="check-row">
          <input name="enabled" type="checkbox" defaultChecked={member.enabled} />
          <span>{translate('Compte actif')}</span>
        </label>
      ) : (
        <Field
          label={translate('Mot de passe initial')}
          hint={translate(
            'Au moins 12 caractères. Transmettez-le au membre qui pourra le changer dans ses paramètres.',
          )}
        >
          <input name="password" type="password" required minLength={12} maxLength={256} autoComplete="new-password" />
        </Field>
      )}
      <FormFooter close={actions.close} submit={translate('Enregistrer')} />
    </form>
  );
}

export function ResetPasswordForm({ member, actions }: { member: Member; actions: Actions }) {
  const submit = (event: FormEvent<HTMLFormElement>) => {
    const password = formText(readForm(event), 'password');
    closeWhenDone(
      actions,
      actions.act(
        () => replacePassword(member, password),
        'Mot de passe remplacé. Les connexions précédentes sont révoquées.',
      ),
    );
  };

  return (
    <form className="stack-form" onSubmit={submit}>
      <p>
        {translate('Définir un nouveau mot de passe pour ')}
        <strong>{member.name}</strong>.
      </p>
      <Field label={translate('Nouveau mot de passe')}>
        <input
          name="password"
          type="password"
          required
          minLength={12}
          maxLength={256}
          autoComplete="new-password"
          autoFocus
        />
      </Field>
      <FormFooter close={actions.close} submit={translate('Remplacer le mot de passe')} />
    </form>
  );
}

/** Stops a member's running or paused timer; the stop carries the version seen at the lookup. */
export function ResolveTimerForm({ member, timer, actions }: { member: Member; timer: TimeEntry; actions: Actions }) {
  const submit = (event: FormEvent<HTMLFormElement>) => {
    const reason = formText(readForm(event), 'reason');
    closeWhenDone(
      actions,
      actions.act(() => stopMemberTimer(member, timer, reason), 'Chronomètre finalisé au nom de l’administrateur.'),
    );
  };

  return (
    <form className="stack-form" onSubmit={submit}>
      <p>
        {translate('Arrêter le chronomètre de ')}
        <strong>{member.name}</strong> {translate('sur « ')}
        {timer.projectName}{' '}
        {translate('» à l’heure actuelle ? Le temps sera enregistré et cette intervention sera consignée.')}
      </p>
      <Field label={translate('Motif de l’intervention')}>
        <input name="reason" required minLength={5} maxLength={2000} autoFocus />
      </Field>
      <FormFooter close={actions.close} submit={translate('Finaliser ce chronomètre')} />
    </form>
  );
}
