// Writes the month's summary by hand, or reviews one: its text and whether
// it is approved for the reports. Unticking the approval takes an approved
// summary back out of the reports.
import type { FormEvent } from 'react';
import type { Actions } from '../../foundation/actions';
import { Field, FormFooter, formText, readForm } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';
import type { Summary } from '../../foundation/records';
import { createSummary, reviewSummary } from './requests';

export interface SummaryFormProps {
  /** The summary to review; absent for a new one. */
  summary?: Summary;
  /** YYYY-MM */
  month: string;
  actions: Actions;
}

export function SummaryForm({ summary, month, actions }: SummaryFormProps) {
  const submit = async (event: FormEvent<HTMLFormElement>) => {
    const data = readForm(event);
    const text = formText(data, 'text');
    const done = summary
      ? await actions.act(
          () => reviewSummary(summary, { text, status: data.get('approved') !== null ? 'approved' : 'draft' }),
          'Compte rendu enregistré.',
        )
      : await actions.act(() => createSummary({ text, month }), 'Compte rendu enregistré.');
    if (done) actions.close();
  };

  return (
    <form className="stack-form" onSubmit={submit}>
      <p className="quiet">
        {translate('Votre compte rendu de ')}
        {summary?.month ?? month}
        {translate('. Les totaux de temps sont calculés à partir des saisies, séparément de ce texte.')}
      </p>
      <Field label={translate('Compte rendu')}>
        <textarea name="text" rows={10} maxLength={8000} required defaultValue={summary?.text ?? ''} autoFocus />
      </Field>
      {summary && (
        <label className="check-row">
          <input type="checkbox" name="approved" defaultChecked={summary.status === 'approved'} />
          <span>{translate('J’ai relu ce texte et je le valide pour les rapports')}</span>
        </label>
      )}
      <FormFooter
        close={actions.close}
        submit={summary ? translate('Enregistrer mon choix') : translate('Créer le brouillon')}
      />
    </form>
  );
}
