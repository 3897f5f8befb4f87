// Adds or configures an AI provider. The provider's key is write-only: the
// page sends a new one or asks to erase the stored one, and only ever learns
// whether one is stored.
import { useState, type FormEvent } from 'react';
import type { Actions } from '../../foundation/actions';
import { Field, FormFooter, formText, readForm } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';
import type { AiProvider } from '../../foundation/records';
import { saveProvider, type ProviderBody } from './api';

/** A self-hosted OpenAI-compatible server (Ollama's default port). */
export const EXAMPLE_PROVIDER_URL = 'http://localhost:11434/v1';
export const ANTHROPIC_API_URL = 'https://api.anthropic.com/v1';

const KINDS = [
  { kind: 'openai-compatible', label: 'Ollama / vLLM (compatible OpenAI)' },
  { kind: 'anthropic', label: 'Claude (API Messages)' },
] as const;

const defaultUrl = (kind: string) => (kind === 'anthropic' ? ANTHROPIC_API_URL : EXAMPLE_PROVIDER_URL);

/** The request body from the form's data and its two controlled values. */
export function providerBody(data: FormData, kind: string, baseUrl: string): ProviderBody {
  const body: ProviderBody = {
    name: formText(data, 'name'),
    kind,
    baseUrl,
    model: formText(data, 'model'),
    enabled: data.get('enabled') !== null,
    clearSecret: data.get('clearSecret') !== null,
  };
  const apiKey = formText(data, 'apiKey');
  // An empty field keeps the stored key.
  if (apiKey !== '') body.apiKey = apiKey;
  return body;
}

export function ProviderForm({ provider, actions }: { provider?: AiProvider; actions: Actions }) {
  const [kind, setKind] = useState(provider?.kind ?? 'openai-compatible');
  const [baseUrl, setBaseUrl] = useState(provider?.baseUrl ?? EXAMPLE_PROVIDER_URL);
  const hasSecret = provider?.hasSecret === true;

  const submit = (event: FormEvent<HTMLFormElement>) => {
    const body = providerBody(readForm(event), kind, baseUrl);
    void actions
      .act(() => saveProvider(provider?.id, body), 'Fournisseur enregistré.')
      .then((ok) => {
        if (ok) actions.close();
      });
  };

  return (
    <form className="stack-form" onSubmit={submit}>
      <Field label={translate('Nom du fournisseur')}>
        <input
          name="name"
          required
          maxLength={100}
          defaultValue={provider?.name ?? ''}
          placeholder={translate('Ollama de l’équipe')}
          autoFocus
        />
      </Field>
      <Field label={translate('Type d’API')}>
        <select
          name="kind"
          value={kind}
          onChange={(event) => {
            // Another kind speaks another protocol: its own default address replaces what was typed.
            setKind(event.target.value);
            setBaseUrl(defaultUrl(event.target.value));
          }}
        >
          {KINDS.map((choice) => (
            <option key={choice.kind} value={choice.kind}>
              {translate(choice.label)}
            </option>
          ))}
        </select>
      </Field>
      <Field
        label={translate('Adresse du serveur IA')}
        hint={translate('L’hôte doit être autorisé par APP_AI_ALLOWED_HOSTS sur le serveur Corvalen.')}
      >
        <input
          name="baseUrl"
          type="url"
          required
          maxLength={500}
          value={baseUrl}
          onChange={(event) => setBaseUrl(event.target.value)}
        />
      </Field>
      <Field
        label={translate('Identifiant du modèle')}
        hint={translate('Le modèle doit déjà être disponible sur le fournisseur.')}
      >
        <input
          name="model"
          required
          maxLength={200}
          defaultValue={provider?.model ?? ''}
          placeholder={translate('Nom exact du modèle')}
        />
      </Field>
      <Field
        label={
          hasSecret
            ? translate('Nouvelle clé (laisser vide pour conserver)')
            : translate('Clé du fournisseur (si nécessaire)')
        }
      >
        {/* A new password as far as the browser knows: it must never fill in a saved sign-in password here, as the server would hand it to an outside service. */}
        <input name="apiKey" type="password" maxLength={1000} autoComplete="new-password" />
      </Field>
      {hasSecret && (
        <label className="check-row">
          <input name="clearSecret" type="checkbox" />
          <span>{translate('Effacer la clé enregistrée')}</span>
        </label>
      )}
      <label className="check-row">
        <input name="enabled" type="checkbox" defaultChecked={provider?.enabled === true} />
        <span>{translate('Activer ce fournisseur pour les comptes rendus')}</span>
      </label>
      <FormFooter close={actions.close} submit={translate('Enregistrer')} />
    </form>
  );
}
