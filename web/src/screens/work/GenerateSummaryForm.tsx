// Asks an AI provider on the server for a draft of the month's summary, with
// the member's explicit consent. The provider may take long: the request runs
// beside the member's other changes, the dialog may be closed meanwhile, and
// the answer then arrives as a notice.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import type { Actions } from '../../foundation/actions';
import { Field, formText, readForm } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';
import { Icon } from '../../foundation/icons';
import type { AiProvider } from '../../foundation/records';
import { useSubmissionKey } from '../../foundation/submission-key';
import { generateSummary } from './requests';
import { enabledProviders } from './thread';

export interface GenerateSummaryFormProps {
  /** YYYY-MM */
  month: string;
  providers: AiProvider[];
  actions: Actions;
}

export function GenerateSummaryForm({ month, providers, actions }: GenerateSummaryFormProps) {
  const [busy, setBusy] = useState(false);
  // A retry from this opening of the form goes under the key of the same
  // request before, so that it never makes a second draft; a new opening
  // asks for a new one.
  const submission = useSubmissionKey();
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    const providerId = formText(readForm(event), 'providerId');
    setBusy(true);
    try {
      const done = await actions.act(
        () => {
          const body = { month, providerId, consent: true as const };
          return submission(body, (key) => generateSummary(body, key));
        },
        'Brouillon préparé. Relisez-le avant de le valider.',
        true,
      );
      // Closed meanwhile: whatever dialog shows now is another one.
      if (done && mounted.current) actions.close();
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <form className="stack-form" onSubmit={submit}>
      <p>
        {translate('Préparer un compte rendu de ')}
        <strong>{month}</strong> {translate('à partir de vos descriptions de temps et de vos notes de ce mois.')}
      </p>
      <Field label={translate('Destinataire IA')}>
        <select name="providerId" required disabled={busy}>
          {enabledProviders(providers).map((provider) => (
            <option key={provider.id} value={provider.id}>
              {provider.name} · {provider.model}
            </option>
          ))}
        </select>
      </Field>
      <label className="check-row">
        <input type="checkbox" name="consent" required disabled={busy} />
        <span>
          {translate('J’autorise l’envoi de mes descriptions et notes, y compris privées, au fournisseur choisi.')}
        </span>
      </label>
      <p className="micro">
        {translate('Le résultat sera un brouillon privé. Il ne modifiera aucun temps enregistré.')}
      </p>
      <div className="form-footer">
        <button type="button" className="button secondary" onClick={actions.close}>
          {busy ? translate('Fermer pendant la rédaction') : translate('Annuler')}
        </button>
        <button type="submit" className="button primary" disabled={busy}>
          <Icon name="spark" />
          {busy ? translate('Rédaction en cours…') : translate('Préparer le brouillon')}
        </button>
      </div>
    </form>
  );
}
