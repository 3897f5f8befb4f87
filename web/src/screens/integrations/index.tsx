// The integrations page: the member's personal access tokens for AI
// assistants, with the configuration snippets of two assistants, and the AI
// providers with which the server drafts summaries. The page only calls the
// server's API; it never talks to an assistant or a provider itself.
import { useEffect, useState } from 'react';
import { useDialogPending, type Actions, type IntegrationsScreenProps } from '../../foundation/actions';
import { Badge, EmptyState, PageHeading } from '../../foundation/elements';
import { getLocaleTag, translate } from '../../foundation/i18n';
import { Icon } from '../../foundation/icons';
import { listTokens, revokeToken, type McpToken } from './api';
import { ProviderForm } from './provider-form';
import { assistantEndpoint, assistantSnippet, type Assistant } from './snippets';
import { McpTokenForm } from './token-form';

export { McpTokenForm, tokenScopes } from './token-form';
export { ANTHROPIC_API_URL, EXAMPLE_PROVIDER_URL, ProviderForm } from './provider-form';

function RevokeDialog({ token, actions }: { token: McpToken; actions: Actions }) {
  const pending = useDialogPending();
  return (
    <div className="stack-form">
      <p>
        {translate('Retirer immédiatement l’accès « ')}
        {token.name} {translate('» à vos données Corvalen ?')}
      </p>
      <div className="form-footer">
        <button type="button" className="button secondary" onClick={actions.close}>
          {translate('Conserver')}
        </button>
        <button
          type="button"
          className="button danger"
          disabled={pending}
          onClick={() => {
            void actions
              .act(() => revokeToken(token), 'Accès révoqué.')
              .then((ok) => {
                if (ok) actions.close();
              });
          }}
        >
          {translate('Révoquer')}
        </button>
      </div>
    </div>
  );
}

function TokenRow({ token, actions }: { token: McpToken; actions: Actions }) {
  const expires = new Date(token.expiresAt * 1000).toLocaleDateString(getLocaleTag());
  return (
    <li className="integration-row">
      <span className="integration-icon">
        <Icon name="link" />
      </span>
      <div>
        <strong>{token.name}</strong>
        <span className="cell-secondary">
          {translate('Expire le ')}
          {expires} · {token.scopes.length} {translate('droit(s)')}
        </span>
      </div>
      <button
        type="button"
        className="text-button destructive"
        onClick={() => actions.open(translate('Révoquer cet accès'), <RevokeDialog token={token} actions={actions} />)}
      >
        {translate('Révoquer')}
      </button>
    </li>
  );
}

export function IntegrationsScreen({
  session,
  providers,
  loaded,
  revision,
  serverUrl,
  actions,
}: IntegrationsScreenProps) {
  // Null until the first answer: an empty list would read as no access granted.
  const [tokens, setTokens] = useState<McpToken[] | null>(null);
  const [error, setError] = useState('');
  const [assistant, setAssistant] = useState<Assistant>('codex');
  const admin = session.member.role === 'admin';

  useEffect(() => {
    // Only the latest load may land: one that a newer load or leaving the page
    // overtook answers into nothing. A failure keeps the list shown so far.
    let current = true;
    listTokens().then(
      (list) => {
        if (!current) return;
        setTokens(list);
        setError('');
      },
      (failure: unknown) => {
        if (current) setError(failure instanceof Error ? failure.message : String(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [revision]);

  const endpoint = assistantEndpoint(serverUrl);

  return (
    <>
      <PageHeading
        eyebrow={translate('LES BONS OUTILS, À VOTRE RYTHME')}
        title={translate('Les connexions')}
        lead={translate('Reliez vos assistants à votre travail, avec des droits précis.')}
      />
      {error !== '' && (
        <div className="notice error" role="alert">
          <span>{error}</span>
        </div>
      )}
      <section className="panel padded">
        <div className="section-heading">
          <div>
            <h2>{translate('Codex & Claude Code')}</h2>
            <p className="quiet">
              {translate('Un accès MCP personnel pour consulter votre activité et proposer des notes.')}
            </p>
          </div>
          <button
            type="button"
            className="button primary"
            onClick={() => actions.open(translate('Nouvel accès assistant'), <McpTokenForm actions={actions} />)}
          >
            <Icon name="plus" />
            {translate('Créer un accès')}
          </button>
        </div>
        {tokens === null ? (
          // After a failure the message above says why no list is shown.
          error === '' && <p className="micro">{translate('Chargement des accès…')}</p>
        ) : tokens.length > 0 ? (
          <ul className="integration-list">
            {tokens.map((token) => (
              <TokenRow key={token.id} token={token} actions={actions} />
            ))}
          </ul>
        ) : (
          <p className="micro">{translate('Vous n’avez encore accordé aucun accès à un assistant.')}</p>
        )}
        <details className="configuration">
          <summary>{translate('Configurer mon assistant')}</summary>
          <div className="segmented" role="group">
            <button
              type="button"
              className={assistant === 'codex' ? 'selected' : undefined}
              aria-pressed={assistant === 'codex'}
              onClick={() => setAssistant('codex')}
            >
              Codex
            </button>
            <button
              type="button"
              className={assistant === 'claude' ? 'selected' : undefined}
              aria-pressed={assistant === 'claude'}
              onClick={() => setAssistant('claude')}
            >
              {translate('Claude Code')}
            </button>
          </div>
          <p className="micro">
            {translate(
              'Définissez CORVALEN_MCP_TOKEN avec le jeton créé, puis ajoutez cette configuration à votre assistant.',
            )}
          </p>
          <pre className="code-block">{assistantSnippet(assistant, endpoint)}</pre>
          <p className="micro">
            {translate(
              'Pour Codex : ~/.codex/config.toml. Pour Claude Code : .mcp.json dans le projet. Aucun accès aux dossiers de votre ordinateur n’est nécessaire.',
            )}
          </p>
        </details>
      </section>
      <section className="panel padded">
        <div className="section-heading">
          <div>
            <h2>{translate('Moteurs de comptes rendus')}</h2>
            <p className="quiet">
              {translate('Ollama, vLLM ou Claude peuvent préparer un texte que vous relirez avant de le partager.')}
            </p>
          </div>
          {admin && (
            <button
              type="button"
              className="button secondary"
              onClick={() => actions.open(translate('Ajouter un fournisseur IA'), <ProviderForm actions={actions} />)}
            >
              <Icon name="plus" />
              {translate('Ajouter')}
            </button>
          )}
        </div>
        {!loaded ? (
          <p className="micro">{translate('Chargement des fournisseurs…')}</p>
        ) : providers.length > 0 ? (
          <ul className="integration-list">
            {providers.map((provider) => (
              <li key={provider.id} className="integration-row">
                <span className="integration-icon">
                  <Icon name="spark" />
                </span>
                <div>
                  <strong>{provider.name}</strong>
                  <span className="cell-secondary">
                    {provider.model} · {provider.kind === 'anthropic' ? 'Claude' : translate('Compatible OpenAI')}
                  </span>
                </div>
                {provider.enabled ? (
                  <Badge tone="green">{translate('Actif')}</Badge>
                ) : (
                  <Badge>{translate('Désactivé')}</Badge>
                )}
                {admin && (
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={translate('Configurer {0}', provider.name)}
                    title={translate('Configurer {0}', provider.name)}
                    onClick={() =>
                      actions.open(
                        translate('Configurer le fournisseur'),
                        <ProviderForm provider={provider} actions={actions} />,
                      )
                    }
                  >
                    <Icon name="settings" />
                  </button>
                )}
              </li>
            ))}
          </ul>
        ) : (
          <EmptyState
            title={translate('À vous de choisir votre moteur')}
            detail={translate('Un administrateur peut configurer un fournisseur. Corvalen fonctionne aussi sans IA.')}
          />
        )}
      </section>
    </>
  );
}
