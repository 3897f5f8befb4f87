// The signed-in main window (or browser page): the layout, and while the
// browser's picture-in-picture window is open, the compact timer drawn into it.
import { createPortal } from 'react-dom';
import type { Actions } from '../foundation/actions';
import { getSyncStatus } from '../foundation/bridge';
import { translate } from '../foundation/i18n';
import { Logo } from '../foundation/icons';
import type { Session } from '../foundation/records';
import { ViewDocument } from '../foundation/view-document';
import { TimerPanel } from '../screens/timer';
import type { AppController, AppState } from './controller';
import { Layout, type LayoutControls } from './layout';
import { openWhenLoaded } from './screens';

export interface SignedInProps {
  state: AppState;
  session: Session;
  controller: AppController;
  actions: Actions;
  currentMonth: string;
  isDesktop: boolean;
  pictureInPicture: boolean;
}

function PictureInPicture({ pip, state, controller, actions }: SignedInProps & { pip: Window }) {
  return createPortal(
    <ViewDocument.Provider value={pip.document}>
      <main className="widget-shell">
        <Logo />
        {!state.online && <p className="micro error-text">{translate('Connexion interrompue')}</p>}
        <TimerPanel
          loaded={state.data.loaded}
          projects={state.data.projects}
          timer={state.data.timer}
          offset={controller.offset}
          actions={actions}
          compact
          offline={!state.online}
        />
      </main>
    </ViewDocument.Provider>,
    pip.document.body,
  );
}

export function SignedInLayout(props: SignedInProps) {
  const { state, session, controller, actions } = props;
  const controls: LayoutControls = {
    actions,
    offset: controller.offset,
    currentMonth: props.currentMonth,
    // Read afresh at every drawing: the engine's queue changes without an event of its own.
    sync: getSyncStatus(),
    isDesktop: props.isDesktop,
    miniTimer: props.isDesktop || props.pictureInPicture,
    setPage: (page) => openWhenLoaded(page, controller.setPage),
    signOut: controller.signOut,
    sessionEnded: controller.endedBy,
    openMiniTimer: controller.openMiniTimer,
    dismissNotice: controller.dismissNotice,
  };
  return (
    <>
      <Layout state={state} session={session} controls={controls} />
      {state.pipWindow && <PictureInPicture {...props} pip={state.pipWindow} />}
    </>
  );
}
