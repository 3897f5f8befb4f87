// The mini-timer window's page for a signed-in member: a toolbar that moves
// the frameless window and leads back to the main window, the offline line,
// the notice and the compact timer.
import type { Actions } from '../foundation/actions';
import { showMain, toggleWidget } from '../foundation/bridge';
import { WidgetShell } from '../foundation/elements';
import { translate } from '../foundation/i18n';
import { Icon, Logo } from '../foundation/icons';
import { TimerPanel } from '../screens/timer';
import type { AppController, AppState } from './controller';
import { NoticeBanner } from './notice';

export interface MiniTimerProps {
  state: AppState;
  controller: AppController;
  actions: Actions;
  isDesktop: boolean;
}

export function MiniTimer({ state, controller, actions, isDesktop }: MiniTimerProps) {
  return (
    <WidgetShell>
      <div className="widget-toolbar" data-corvalen-drag-region="">
        <button type="button" className="text-button" onClick={() => void showMain().catch(() => {})}>
          <Logo compact />
          Corvalen
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label={translate('Masquer le widget')}
          onClick={() => void toggleWidget().catch(() => {})}
        >
          <Icon name="close" size={16} />
        </button>
      </div>
      {!state.online && (
        <p className="micro error-text">
          {isDesktop
            ? translate('Hors connexion · temps conservé sur cet ordinateur.')
            : translate('Connexion interrompue · le temps continue sur le serveur.')}
        </p>
      )}
      <NoticeBanner notice={state.notice} dismiss={controller.dismissNotice} />
      <TimerPanel
        loaded={state.data.loaded}
        projects={state.data.projects}
        timer={state.data.timer}
        offset={controller.offset}
        actions={actions}
        compact
        offline={!state.online && !isDesktop}
      />
    </WidgetShell>
  );
}
