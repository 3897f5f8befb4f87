// The one root component of the web client, in the desktop's main window, in
// the mini-timer window and in a plain browser. Its state and operations live
// in `AppController`; this draws what the state calls for: the boot screen,
// the sign-in screen, the mini-timer page or the full layout.
import { Suspense, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import type { Actions } from '../foundation/actions';
import { showMain } from '../foundation/bridge';
import { WidgetShell } from '../foundation/elements';
import { translate } from '../foundation/i18n';
import { Logo } from '../foundation/icons';
import { chunk, chunkComponent } from './chunk';
import { AppController, currentMonth, type AppEffects } from './controller';
import { pageEffects } from './effects';
import { NoticeBanner } from './notice';

// Everything drawn after the boot is its own chunk, fetched while the boot
// runs. The sign-in screen shows once the layout it leads to is here too, so
// that signing in never waits for code.
const layoutChunk = chunk(() => import('./signed-in'));
const authChunk = chunk(() => Promise.all([import('../screens/auth'), layoutChunk.load()]).then(([auth]) => auth));
const miniChunk = chunk(() => import('./mini-timer'));
const AuthScreen = chunkComponent(authChunk, (m) => m.AuthScreen);
const SignedInLayout = chunkComponent(layoutChunk, (m) => m.SignedInLayout);
const MiniTimer = chunkComponent(miniChunk, (m) => m.MiniTimer);

export function BootScreen() {
  return (
    <main className="boot">
      <Logo />
      <p>{translate('Ouverture de votre espace…')}</p>
    </main>
  );
}

/** The mini-timer window's page while nobody is signed in: it only leads to the main window. */
export function SignedOutMiniTimer() {
  return (
    <WidgetShell>
      <Logo />
      <p>{translate('Ouvrez Corvalen pour vous connecter au serveur de votre équipe.')}</p>
      <button
        type="button"
        className="button primary"
        onClick={() => {
          // The main window is the way forward; if the shell cannot show it there is nothing better to offer here.
          showMain().catch(() => {});
        }}
      >
        {translate('Ouvrir Corvalen')}
      </button>
    </WidgetShell>
  );
}

export function App({ effects = pageEffects }: { effects?: AppEffects }) {
  const [controller] = useState(() => new AppController(effects));
  const state = useSyncExternalStore(controller.subscribe, controller.getState);

  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);

  const widget = state.connection.widget;
  const serverKnown = state.connection.serverUrl !== '';
  useEffect(() => {
    if (!serverKnown) return;
    for (const source of widget ? [miniChunk] : [authChunk]) source.load().catch(() => {});
  }, [serverKnown, widget]);

  // Scroll to the top for another page or another member.
  const memberId = state.session?.member.id;
  useEffect(() => {
    window.scrollTo?.(0, 0);
  }, [state.page, memberId]);

  const { pending } = state;
  const actions: Actions = useMemo(
    () => ({
      act: controller.act,
      pending,
      refresh: controller.refresh,
      open: controller.open,
      close: controller.close,
    }),
    [controller, pending],
  );

  if (!state.ready) return <BootScreen />;
  const boot = <BootScreen />;
  if (!state.session) {
    if (widget) return <SignedOutMiniTimer />;
    return (
      <>
        <NoticeBanner notice={state.notice} dismiss={controller.dismissNotice} />
        <Suspense fallback={boot}>
          <AuthScreen
            setup={state.setupRequired}
            error={state.bootError}
            connection={state.connection}
            reload={controller.boot}
            signedIn={controller.signedIn}
          />
        </Suspense>
      </>
    );
  }
  if (widget) {
    return (
      <Suspense fallback={boot}>
        <MiniTimer state={state} controller={controller} actions={actions} isDesktop={effects.isDesktop} />
      </Suspense>
    );
  }
  return (
    <Suspense fallback={boot}>
      <SignedInLayout
        state={state}
        session={state.session}
        controller={controller}
        actions={actions}
        currentMonth={currentMonth(state)}
        isDesktop={effects.isDesktop}
        pictureInPicture={Boolean(effects.openPictureInPicture)}
      />
    </Suspense>
  );
}
