// The page shown while nobody is signed in: the first set-up of the service
// or the sign-in, and in the desktop the choice of the team's server and the
// personal space that needs no server.
import { useState, type FormEvent } from 'react';
import { apiCall } from '../../foundation/api';
import { clearSession, configureServer, isDesktop, type Connection } from '../../foundation/bridge';
import { Field, formText, LanguagePicker, readForm } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';
import { Icon, Logo } from '../../foundation/icons';
import type { Session } from '../../foundation/records';

export interface AuthScreenProps {
  setup: boolean;
  error: string;
  connection: Connection;
  reload: () => void | Promise<void>;
  signedIn: (session: Session) => void;
}

const asText = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

/** The native side's refusal to change the server while a session is held. */
const SIGNED_IN_REFUSAL = 'Déconnectez-vous avant de changer de serveur.';

function Story() {
  return (
    <aside className="auth-story">
      <Logo />
      <div>
        <p className="eyebrow">{translate('LE TEMPS DE VOS PROJETS, ENSEMBLE.')}</p>
        <h1>
          {translate('Faites de la place')}
          <br />
          {translate('au travail')}
          <br />
          <span>{translate('qui compte.')}</span>
        </h1>
        <p>
          {translate('Un suivi du temps simple. Des projets partagés.')}
          <br />
          {translate('Et une équipe qui avance au même rythme.')}
        </p>
      </div>
      <div className="auth-art" aria-hidden="true">
        <span className="art-orbit" />
        <div className="art-clock">
          01<span>:</span>28<span>:</span>42
        </div>
        <div className="art-label">
          <span className="status-dot" />
          {translate('Chaque minute trouve sa place')}
        </div>
      </div>
      <div className="auth-footer">
        <span>{translate('Libre & autohébergé')}</span>
        <span>V0.1</span>
      </div>
    </aside>
  );
}

function SetupFields() {
  return (
    <>
      <Field label={translate('Nom de l’espace')}>
        <input
          name="workspace"
          type="text"
          autoComplete="organization"
          required
          maxLength={200}
          placeholder={translate('Atelier, Studio, Équipe…')}
        />
      </Field>
      <Field label={translate('Votre nom')}>
        <input
          name="name"
          type="text"
          autoComplete="name"
          required
          maxLength={200}
          placeholder={translate('Prénom Nom')}
        />
      </Field>
    </>
  );
}

function CredentialFields({ setup }: { setup: boolean }) {
  return (
    <>
      <Field label={translate('Adresse e-mail')}>
        <input
          name="email"
          type="email"
          autoComplete="username"
          required
          maxLength={254}
          placeholder="prenom@votre-equipe.fr"
        />
      </Field>
      <Field label={translate('Mot de passe')} hint={setup ? translate('Au moins 12 caractères.') : undefined}>
        <input
          name="password"
          type="password"
          autoComplete={setup ? 'new-password' : 'current-password'}
          required
          minLength={setup ? 12 : undefined}
          maxLength={256}
        />
      </Field>
    </>
  );
}

function SetupOnlyFields() {
  return (
    <>
      <Field label={translate('Fuseau de l’équipe')} hint={translate('Les rapports mensuels suivront ce fuseau.')}>
        <input name="timezone" type="text" required maxLength={100} defaultValue="Europe/Paris" />
      </Field>
      <Field
        label={translate('Secret d’installation')}
        hint={translate('Présent dans data/setup-token sur le serveur, ou défini par APP_SETUP_TOKEN.')}
      >
        <input name="setupToken" type="password" autoComplete="off" required maxLength={256} />
      </Field>
    </>
  );
}

export function AuthScreen({ setup, error, connection, reload, signedIn }: AuthScreenProps) {
  const [busy, setBusy] = useState(false);
  const [formError, setFormError] = useState('');
  const [serverAddress, setServerAddress] = useState(connection.serverUrl);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    const form = readForm(event);
    if (busy) return;
    setBusy(true);
    setFormError('');
    const credentials = { email: formText(form, 'email'), password: formText(form, 'password'), native: isDesktop };
    try {
      const session = setup
        ? await apiCall('/setup', 'POST', {
            ...credentials,
            name: formText(form, 'name'),
            workspaceName: formText(form, 'workspace'),
            timezone: formText(form, 'timezone'),
            setupToken: formText(form, 'setupToken'),
          })
        : await apiCall('/auth/login', 'POST', credentials);
      signedIn(session as Session);
    } catch (failure) {
      setFormError(failure instanceof Error ? failure.message : translate('Connexion impossible.'));
    } finally {
      setBusy(false);
    }
  };

  const chooseServer = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    setBusy(true);
    try {
      try {
        await configureServer(serverAddress);
      } catch (failure) {
        // A session held for the former server (kept while that server could
        // not be reached) makes the native side refuse any change. It ends
        // only for an address the native side has accepted: a mistyped one
        // must not sign the member out.
        if (!connection.authenticated || asText(failure) !== SIGNED_IN_REFUSAL) throw failure;
        await clearSession();
        await configureServer(serverAddress);
      }
      await reload();
    } catch (failure) {
      setFormError(asText(failure));
    } finally {
      setBusy(false);
    }
  };

  const openPersonalSpace = async () => {
    try {
      // The engine loads here, on the button, not with the sign-in screen.
      const { pageEngine } = await import('../../engine');
      await pageEngine().startPersonal();
      await reload();
    } catch (failure) {
      setFormError(asText(failure));
    }
  };

  // With a boot error the form (and its message) gives way to the error's
  // notice, so the refusals of the two desktop forms show beside them.
  const desktopError = error !== '' && formError !== '' && (
    <p className="notice error" role="alert">
      {formError}
    </p>
  );

  return (
    <div className="auth-layout">
      <Story />
      <main className="auth-main">
        <LanguagePicker />
        <div className="auth-card">
          <div className="mobile-logo">
            <Logo />
          </div>
          <p className="eyebrow">{translate('VOTRE ESPACE CORVALEN')}</p>
          <h1>{setup ? translate('Bienvenue chez vous.') : translate('Bon retour.')}</h1>
          <p className="quiet">
            {setup
              ? translate('Créez votre espace et son premier compte administrateur.')
              : translate('Retrouvez vos projets et reprenez le fil de votre journée.')}
          </p>

          {isDesktop && (
            <div className="connection-form">
              <p>{translate('Sans serveur ni compte en ligne')}</p>
              <button type="button" className="button secondary full" onClick={() => void openPersonalSpace()}>
                {translate('Utiliser sur cet ordinateur')}
                <Icon name="arrow" size={16} />
              </button>
            </div>
          )}

          {isDesktop && (
            <form className="connection-form" onSubmit={(event) => void chooseServer(event)}>
              <Field label={translate('Serveur de votre équipe')}>
                <div className="input-action">
                  <input
                    type="url"
                    value={serverAddress}
                    required
                    disabled={busy}
                    placeholder="https://temps.votre-equipe.fr"
                    onChange={(event) => setServerAddress(event.target.value)}
                  />
                  <button
                    type="submit"
                    className="icon-button"
                    aria-label={translate('Se connecter à ce serveur')}
                    disabled={busy}
                  >
                    <Icon name="arrow" size={18} />
                  </button>
                </div>
              </Field>
              {!connection.persistent && (
                <p className="quiet">
                  {translate(
                    'Le trousseau de cet ordinateur est indisponible. La connexion restera limitée à cette session.',
                  )}
                </p>
              )}
            </form>
          )}

          {desktopError}

          {error !== '' ? (
            <div className="notice error" role="alert">
              <span>{error}</span>
              <button type="button" className="button secondary" onClick={() => void reload()}>
                {translate('Réessayer')}
              </button>
            </div>
          ) : (
            <form className="stack-form" onSubmit={(event) => void submit(event)}>
              <fieldset className="stack-form" disabled={busy}>
                {setup && <SetupFields />}
                <CredentialFields setup={setup} />
                {setup && <SetupOnlyFields />}
                {formError !== '' && (
                  <p className="notice error" role="alert">
                    {formError}
                  </p>
                )}
                <button type="submit" className="button primary full">
                  {busy ? 'Connexion…' : setup ? translate('Créer mon espace') : translate('Entrer dans mon espace')}
                  <Icon name="arrow" size={18} />
                </button>
              </fieldset>
            </form>
          )}

          {!setup && (
            <p className="auth-help">
              {translate('Besoin d’un accès ou d’un nouveau mot de passe ?')}
              <br />
              {translate('Contactez l’administrateur de votre équipe.')}
            </p>
          )}
          <p className="micro">{translate('Vos données restent sur le serveur de votre équipe.')}</p>
        </div>
      </main>
    </div>
  );
}
