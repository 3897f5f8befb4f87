// The dialog that creates an assistant's access token and then shows it once.
// The secret lives only in this form's state: not in a notice, not in the
// application root, not in any storage. The form must therefore stay mounted
// across the reload that follows the creation, and closing it forgets it.
import { useId, useState, type FormEvent } from 'react';
import type { Actions } from '../../foundation/actions';
import { Field, FormFooter, formText, readForm } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';
import { createToken } from './api';

/** The assistant scopes in the order of the checklist, with their labels (French). */
export const tokenScopes = [
  { scope: 'projects.read', label: 'Lire mes projets', ticked: true },
  { scope: 'time.read_own', label: 'Lire mes temps et mon chronomètre', ticked: true },
  { scope: 'work.read_own', label: 'Lire mes notes et comptes rendus', ticked: true },
  { scope: 'work.draft_own', label: 'Proposer des brouillons privés', ticked: true },
  { scope: 'timer.write_own', label: 'Démarrer, mettre en pause et arrêter mon temps', ticked: false },
] as const;

const VALIDITY = [
  { days: 7, label: '7 jours' },
  { days: 30, label: '30 jours' },
  { days: 90, label: '90 jours' },
  { days: 365, label: '1 an' },
] as const;

const DEFAULT_DAYS = 30;

const initialScopes = (): string[] => tokenScopes.filter((entry) => entry.ticked).map((entry) => entry.scope);

export function McpTokenForm({ actions }: { actions: Actions }) {
  // In the order of ticking: the server records them as sent.
  const [scopes, setScopes] = useState<string[]>(initialScopes);
  const [token, setToken] = useState('');
  const scopesLabel = useId();

  const toggle = (scope: string, ticked: boolean) =>
    setScopes((before) =>
      ticked ? [...before.filter((item) => item !== scope), scope] : before.filter((item) => item !== scope),
    );

  const submit = (event: FormEvent<HTMLFormElement>) => {
    const data = readForm(event);
    const body = { name: formText(data, 'name'), days: Number(formText(data, 'days')), scopes: [...scopes] };
    // Kept as soon as the server answers, before the reload that `act` runs
    // next: the secret is never sent again.
    void actions.act(async () => setToken(await createToken(body)));
  };

  if (token !== '') {
    return (
      <div className="stack-form">
        <p>{translate('Copiez cet accès personnel maintenant. Il ne sera plus affiché après fermeture.')}</p>
        <Field label={translate('Jeton MCP personnel')}>
          <textarea
            className="code-input"
            rows={3}
            readOnly
            value={token}
            autoFocus
            spellCheck={false}
            autoComplete="off"
            onFocus={(event) => event.currentTarget.select()}
          />
        </Field>
        <p className="micro">{translate('Placez-le dans la variable CORVALEN_MCP_TOKEN de votre assistant.')}</p>
        <div className="form-footer">
          <button type="button" className="button primary" onClick={actions.close}>
            {translate('J’ai conservé mon jeton')}
          </button>
        </div>
      </div>
    );
  }

  return (
    <form className="stack-form" onSubmit={submit}>
      <Field label={translate('Nom de l’accès')}>
        <input name="name" required maxLength={200} placeholder={translate('Codex sur mon ordinateur')} autoFocus />
      </Field>
      <Field label={translate('Durée de validité')}>
        <select name="days" defaultValue={String(DEFAULT_DAYS)}>
          {VALIDITY.map((choice) => (
            <option key={choice.days} value={choice.days}>
              {translate(choice.label)}
            </option>
          ))}
        </select>
      </Field>
      <div className="field">
        <span id={scopesLabel}>{translate('Droits accordés à cet assistant')}</span>
        <div className="checklist" role="group" aria-labelledby={scopesLabel}>
          {tokenScopes.map((entry) => (
            <label key={entry.scope} className="check-row">
              <input
                type="checkbox"
                checked={scopes.includes(entry.scope)}
                onChange={(event) => toggle(entry.scope, event.target.checked)}
              />
              <span>{translate(entry.label)}</span>
            </label>
          ))}
        </div>
      </div>
      <p className="micro">
        {translate('Cet accès reste limité à vos données, y compris si vous êtes administrateur.')}
      </p>
      <FormFooter close={actions.close} submit={translate('Créer l’accès')} disabled={scopes.length === 0} />
    </form>
  );
}
