// What a signed-in member sees outside the mini timer: sidebar with the
// navigation and the connection status, top bar, the page's notices, the
// dashboard or the chosen screen, the persistent timer bar and the dialog.
// It keeps no state of its own: everything comes from the root.
import { Suspense, useEffect, useRef, type ReactNode } from 'react';
import { DialogDataContext, PendingContext, type Actions } from '../foundation/actions';
import { apiCall } from '../foundation/api';
import type { SyncStatus } from '../foundation/bridge';
import { Avatar, Dialog, LanguagePicker } from '../foundation/elements';
import { translate } from '../foundation/i18n';
import { Icon, Logo } from '../foundation/icons';
import type { Session, TimeEntry } from '../foundation/records';
import { roleLabel } from '../foundation/roles';
import { ElapsedClock } from '../screens/timer';
import type { AppState } from './controller';
import { Dashboard } from './dashboard';
import { currentPage, statusLine, visiblePages, type PageEntry, type PageId } from './navigation';
import { NoticeBanner } from './notice';
import {
  IntegrationsScreen,
  loadAfterPaint,
  ProjectsScreen,
  ReportsScreen,
  SettingsScreen,
  TeamScreen,
  TimesScreen,
  WorkScreen,
} from './screens';

/** What the layout needs of the root besides its state. */
export interface LayoutControls {
  actions: Actions;
  offset: number;
  currentMonth: string;
  sync: SyncStatus;
  isDesktop: boolean;
  /** The desktop, or a browser that offers a picture-in-picture window. */
  miniTimer: boolean;
  setPage: (page: string) => void;
  signOut: () => Promise<void>;
  /** The session ended on purpose (the password changed): forget it, keeping the success notice. */
  sessionEnded: () => void;
  openMiniTimer: () => Promise<void>;
  dismissNotice: () => void;
}

export interface LayoutProps {
  state: AppState;
  session: Session;
  controls: LayoutControls;
}

// The screen of each page, with its props (the dashboard is drawn apart).
const screens: Record<Exclude<PageId, 'dashboard'>, (props: LayoutProps) => ReactNode> = {
  times: ({ state, session, controls }) => (
    <TimesScreen
      session={session}
      projects={state.data.projects}
      members={state.data.members}
      loaded={state.data.loaded}
      actions={controls.actions}
      revision={state.revision}
      initialMonth={controls.currentMonth}
    />
  ),
  projects: ({ state, session, controls }) => (
    <ProjectsScreen
      session={session}
      projects={state.data.projects}
      members={state.data.members}
      loaded={state.data.loaded}
      actions={controls.actions}
      totals={state.data.report?.projects ?? []}
    />
  ),
  work: ({ state, session, controls }) => (
    <WorkScreen
      session={session}
      notes={state.data.notes}
      summaries={state.data.summaries}
      projects={state.data.projects}
      providers={state.data.providers}
      loaded={state.data.loaded}
      actions={controls.actions}
      initialMonth={controls.currentMonth}
    />
  ),
  reports: ({ state, session, controls }) => (
    <ReportsScreen
      session={session}
      members={state.data.members}
      loaded={state.data.loaded}
      initialMonth={controls.currentMonth}
      revision={state.revision}
      actions={controls.actions}
    />
  ),
  team: ({ state, session, controls }) => (
    <TeamScreen session={session} members={state.data.members} loaded={state.data.loaded} actions={controls.actions} />
  ),
  integrations: ({ state, session, controls }) => (
    <IntegrationsScreen
      session={session}
      providers={state.data.providers}
      loaded={state.data.loaded}
      revision={state.revision}
      serverUrl={state.connection.serverUrl}
      actions={controls.actions}
    />
  ),
  settings: ({ state, session, controls }) => (
    <SettingsScreen
      session={session}
      serverUrl={state.connection.serverUrl}
      persistent={state.connection.persistent}
      actions={controls.actions}
      signedOut={controls.sessionEnded}
      revision={state.revision}
      projects={state.data.projects}
    />
  ),
};

function Sidebar({
  state,
  session,
  controls,
  visible,
  current,
}: LayoutProps & { visible: PageEntry[]; current: PageEntry }) {
  const local = Boolean(state.connection.local);
  const drafts = state.data.summaries.some((summary) => summary.status === 'draft');
  const workspace = session.workspace.name;
  const nav = useRef<HTMLElement>(null);
  // On narrow screens the navigation is one row that scrolls sideways; the
  // current page, reached by the account button or a link, stays in sight.
  useEffect(() => {
    const row = nav.current;
    const item = row?.querySelector('[aria-current="page"]');
    if (!row || !item || row.scrollWidth <= row.clientWidth) return;
    const outer = row.getBoundingClientRect();
    const inner = item.getBoundingClientRect();
    if (inner.left < outer.left) row.scrollLeft -= outer.left - inner.left;
    else if (inner.right > outer.right) row.scrollLeft += inner.right - outer.right;
  }, [current.id]);
  return (
    <aside className="sidebar">
      <Logo />
      <div className="workspace-label">
        <span className="workspace-initial">{Array.from(workspace)[0]?.toUpperCase() ?? ''}</span>
        <span>
          {workspace}
          <small>{local ? translate('Sur cet ordinateur') : translate('Votre espace d’équipe')}</small>
        </span>
      </div>
      <nav ref={nav} aria-label={translate('Navigation principale')}>
        {visible.map((entry) => {
          const classes = ['nav-item', entry === current && 'active', entry.id === 'settings' && 'nav-settings'];
          return (
            <button
              key={entry.id}
              type="button"
              className={classes.filter(Boolean).join(' ')}
              aria-current={entry === current ? 'page' : undefined}
              onClick={() => controls.setPage(entry.id)}
            >
              <Icon name={entry.icon} size={20} />
              <span>{entry.name}</span>
              {entry.id === 'work' && drafts && <span className="nav-indicator" />}
            </button>
          );
        })}
      </nav>
      <div className="sidebar-bottom">
        <div className="connection-status">
          <span className={state.online ? 'status-dot' : 'status-dot offline'} />
          <span>{translate(statusLine(controls.sync, state.online))}</span>
          <span>V0.1</span>
        </div>
        <button type="button" className="account-button" onClick={() => controls.setPage('settings')}>
          <Avatar name={session.member.name} />
          <span>
            {session.member.name}
            <small>{translate(roleLabel(session.member.role))}</small>
          </span>
          <Icon name="settings" size={17} />
        </button>
      </div>
    </aside>
  );
}

function SignOutDialog({ controls }: { controls: LayoutControls }) {
  return (
    <div className="stack-form">
      <p>
        {translate(
          'Votre chronomètre continuera sur le serveur après déconnexion. Vous pourrez le retrouver depuis un autre appareil.',
        )}
      </p>
      <div className="form-footer">
        <button type="button" className="button secondary" onClick={controls.actions.close}>
          {translate('Rester connecté')}
        </button>
        <button type="button" className="button primary" onClick={() => void controls.signOut()}>
          {translate('Continuer et me déconnecter')}
        </button>
      </div>
    </div>
  );
}

function TopBar({ state, controls, current }: LayoutProps & { current: PageEntry }) {
  const signOut = () => {
    if (!state.connection.local && state.data.timer) {
      controls.actions.open(translate('Se déconnecter'), <SignOutDialog controls={controls} />);
    } else {
      void controls.signOut();
    }
  };
  return (
    <header className="topbar">
      <div className="breadcrumb">
        {translate('Mon espace ')}
        <span>/</span> <strong>{current.name}</strong>
      </div>
      <div className="topbar-actions">
        <LanguagePicker />
        {state.pending && <span className="micro">{translate('Enregistrement…')}</span>}
        {controls.miniTimer && (
          <button type="button" className="button quiet-button" onClick={() => void controls.openMiniTimer()}>
            <Icon name="widget" size={18} />
            <span>{translate('Mini chrono')}</span>
          </button>
        )}
        <button type="button" className="icon-button" aria-label={translate('Se déconnecter')} onClick={signOut}>
          <Icon name="logout" size={19} />
        </button>
      </div>
    </header>
  );
}

function PageNotices({ state, controls }: LayoutProps) {
  const { sync } = controls;
  const showSync = controls.isDesktop && !state.connection.local && (sync.pending > 0 || sync.conflict !== '');
  return (
    <>
      <NoticeBanner notice={state.notice} dismiss={controls.dismissNotice} />
      {showSync && (
        <div className="notice" role="status">
          <span>
            {sync.conflict !== ''
              ? translate('Synchronisation à résoudre. Vos temps locaux sont conservés.')
              : translate('{0} temps en attente d’envoi.', sync.pending)}
          </span>
          <button type="button" className="button secondary" onClick={() => controls.setPage('settings')}>
            {translate('Voir la synchronisation')}
          </button>
        </div>
      )}
      {!state.online && (
        <div className="notice error">
          <span>
            {controls.isDesktop
              ? translate(
                  'Hors connexion. Vos actions de chronomètre sont conservées sur cet ordinateur. Les vues utilisent votre cache personnel ; le rapport d’équipe nécessite le serveur.',
                )
              : translate(
                  'Connexion interrompue. Vos temps déjà enregistrés sont conservés ; le chronomètre continue sur le serveur.',
                )}
          </span>
          <button type="button" className="button secondary" onClick={() => void controls.actions.refresh()}>
            {translate('Actualiser')}
          </button>
        </div>
      )}
    </>
  );
}

function PersistentTimerBar({
  timer,
  state,
  controls,
}: {
  timer: TimeEntry;
  state: AppState;
  controls: LayoutControls;
}) {
  const paused = timer.state === 'paused';
  const disabled = state.pending || !state.online;
  const step = (action: 'pause' | 'resume' | 'stop', success?: string) =>
    void controls.actions.act(() => apiCall(`/timer/${action}`, 'POST', { version: timer.version }), success);
  return (
    // A landmark of its own: it sits outside the page's main content.
    <section className="persistent-timer" aria-label={translate('Chronomètre')}>
      <button type="button" className="persistent-timer-title" onClick={() => controls.setPage('dashboard')}>
        <span className={paused ? 'status-dot' : 'status-dot pulse'} />
        <span>{timer.projectName}</span>
        <small>{paused ? translate('En pause') : translate('En cours')}</small>
      </button>
      <strong>
        <ElapsedClock timer={timer} offset={controls.offset} />
      </strong>
      <button
        type="button"
        className="icon-button"
        aria-label={paused ? translate('Reprendre') : translate('Mettre en pause')}
        disabled={disabled}
        onClick={() => step(paused ? 'resume' : 'pause')}
      >
        <Icon name={paused ? 'play' : 'pause'} size={18} />
      </button>
      <button
        type="button"
        className="button primary"
        disabled={disabled}
        onClick={() => step('stop', 'Temps enregistré.')}
      >
        <Icon name="stop" size={16} />
        {translate('Terminer')}
      </button>
    </section>
  );
}

export function Layout(props: LayoutProps) {
  const { state, session, controls } = props;
  const visible = visiblePages(session.member.role, Boolean(state.connection.local));
  const current = currentPage(state.page, visible);
  const timer = state.data.timer;
  // The code of every page the member can open, once this one is painted.
  const pageIds = visible.map((entry) => entry.id).join(' ');
  useEffect(() => loadAfterPaint(pageIds.split(' ')), [pageIds]);
  return (
    <div className="app-layout">
      <a className="skip-link" href="#main">
        {translate('Aller au contenu')}
      </a>
      <Sidebar {...props} visible={visible} current={current} />
      <div className="app-main">
        <TopBar {...props} current={current} />
        <main id="main" className="page-content" tabIndex={-1}>
          <PageNotices {...props} />
          {current.id === 'dashboard' ? (
            <Dashboard {...props} />
          ) : (
            // A page is opened once its code is here; only a page shown
            // before that (none at sign-in) waits for it, on a blank.
            <Suspense fallback={null}>{screens[current.id](props)}</Suspense>
          )}
          <footer className="page-footer">
            <span>{translate('Le temps de vos projets, ensemble.')}</span>
            <span />
          </footer>
        </main>
      </div>
      {timer && current.id !== 'dashboard' && <PersistentTimerBar timer={timer} state={state} controls={controls} />}
      {state.dialog && (
        <Dialog title={state.dialog.title} close={controls.actions.close}>
          {state.notice?.error && <NoticeBanner notice={state.notice} dismiss={controls.dismissNotice} />}
          <PendingContext.Provider value={state.pending}>
            <DialogDataContext.Provider value={state.data}>{state.dialog.content}</DialogDataContext.Provider>
          </PendingContext.Provider>
        </Dialog>
      )}
    </div>
  );
}
