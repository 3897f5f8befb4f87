// The one root component of the web client, in the desktop's main window, in
// the mini-timer window and in a plain browser. For now it boots the
// connection only and draws two pages: the boot screen, and in the mini-timer
// window the signed-out mini-timer page. Sign-in, the member's data and the
// full layout come on top of this.
import { useCallback, useEffect, useRef, useState } from 'react';
import { getConnection, onSessionChanged, showMain, type Connection } from '../foundation/bridge';
import { WidgetShell } from '../foundation/elements';
import { translate } from '../foundation/i18n';
import { Logo } from '../foundation/icons';

const NO_CONNECTION: Connection = { serverUrl: '', authenticated: false, persistent: true, widget: false };

export function BootScreen() {
  return (
    <main className="boot">
      <Logo />
      <p>{translate('Ouverture de votre espace…')}</p>
    </main>
  );
}

/** The mini-timer window's page; signed out, it only leads to the main window. */
export function MiniTimerPage() {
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

export function App() {
  const [connection, setConnection] = useState<Connection>(NO_CONNECTION);
  const [ready, setReady] = useState(false);
  // Only the latest boot may finish: an earlier one that answers late must not
  // draw a connection that a `session-changed` has since replaced.
  const bootRun = useRef(0);

  const boot = useCallback(async () => {
    const run = ++bootRun.current;
    setReady(false);
    try {
      const answer = await getConnection();
      if (run === bootRun.current) setConnection(answer);
    } catch {
      // Without a connection record the window stays as it was; the sign-in
      // screen will show this failure once it exists.
    }
    if (run === bootRun.current) setReady(true);
  }, []);

  useEffect(() => {
    // Booting reads the shell's connection record, an outside system; its
    // state is set once that answers, and again on every session change.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void boot();
    let alive = true;
    let stop: (() => void) | undefined;
    onSessionChanged(() => void boot()).then(
      (unlisten) => {
        if (alive) stop = unlisten;
        else unlisten();
      },
      () => {},
    );
    return () => {
      alive = false;
      stop?.();
    };
  }, [boot]);

  if (!ready) return <BootScreen />;
  if (connection.widget) return <MiniTimerPage />;
  // The sign-in screen and the signed-in layout are not drawn yet.
  return <BootScreen />;
}
