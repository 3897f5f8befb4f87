// The application root's state and operations, apart from React: boot,
// sign-in and sign-out, the reload of the member's data, the one-at-a-time
// change runner, notices, the dialog, the server clock, the live-update
// subscription and the mini timer. Every outside effect comes in through
// `AppEffects`, so tests drive all of it with fakes and fake timers.
import type { ReactNode } from 'react';
import type { AppData, DialogState } from '../foundation/actions';
import { ApiError } from '../foundation/api';
import type { Connection, SyncStatus } from '../foundation/bridge';
import { dateInTimeZone, displayTimeZone } from '../foundation/dates';
import { translate } from '../foundation/i18n';
import type {
  AiProvider,
  Member,
  MonthlyReport,
  Note,
  Project,
  Session,
  Summary,
  TimeEntry,
} from '../foundation/records';

/** The event that ends the condition a notice reports: a sign-in, or a reload that answered. */
export type NoticeEnd = 'sign-in' | 'reload';

export interface Notice {
  /** A French text, or a message that is already translated; translated again when drawn. */
  text: string;
  error: boolean;
  /**
   * For a notice that reports a condition (an expired session, a server out
   * of reach) rather than the outcome of a change: the notice goes once the
   * condition has ended, as it is no longer true.
   */
  until?: NoticeEnd;
}

export interface AppState {
  session: Session | null;
  connection: Connection;
  setupRequired: boolean;
  ready: boolean;
  bootError: string;
  data: AppData;
  page: string;
  pending: boolean;
  online: boolean;
  notice: Notice | null;
  revision: number;
  dialog: DialogState | null;
  pipWindow: Window | null;
  /** Displayed time, epoch seconds (fractional). */
  now: number;
}

export interface AppEffects {
  isDesktop: boolean;
  getConnection(): Promise<Connection>;
  apiCall(path: string, method?: string, body?: unknown): Promise<unknown>;
  setCsrfToken(token: string): void;
  /**
   * Publishes the server clock's offset (server minus local, in seconds) to
   * the page, where forms read "now" when they open (a new note's date).
   */
  setClockOffset(seconds: number): void;
  watchChanges(onChange: () => void, onConnection: (online: boolean) => void): Promise<() => void>;
  onSessionChanged(handler: () => void): Promise<() => void>;
  toggleWidget(): Promise<unknown>;
  leavePersonal(): Promise<unknown>;
  /** The native `clear_session`. */
  clearNativeSession(): Promise<unknown>;
  getSyncStatus(): SyncStatus;
  /** The picture-in-picture window, prepared (title, styles, language); absent where the browser has none. */
  openPictureInPicture?: () => Promise<Window>;
  /** The local clock in milliseconds. */
  clock(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  pageVisible(): boolean;
  onVisibilityChange(handler: () => void): () => void;
}

export const emptyData: AppData = {
  loaded: false,
  projects: [],
  members: [],
  timer: null,
  times: [],
  report: null,
  notes: [],
  summaries: [],
  providers: [],
};

const NO_CONNECTION: Connection = { serverUrl: '', authenticated: false, persistent: true, widget: false };

const SUCCESS_NOTICE_MS = 6_500;
const CHANGE_DEBOUNCE_MS = 180;
const QUEUED_RELOAD_MS = 100;
const CLOCK_TICK_MS = 60_000;

const isStatus = (error: unknown, status: number) => error instanceof ApiError && error.status === status;
const messageOf = (error: unknown, fallback: string) => (error instanceof Error ? error.message : fallback);

/** The month (YYYY-MM) of every reload: the date of `now` in the workspace's zone. */
export function currentMonth(state: Pick<AppState, 'now' | 'session'>): string {
  return dateInTimeZone(state.now, displayTimeZone(state.session?.workspace.timezone)).slice(0, 7);
}

interface Subscription {
  alive: boolean;
  stop?: () => void;
}

interface TimerAnswer {
  timer: TimeEntry | null;
  serverNow: number;
}

export class AppController {
  private state: AppState;
  private readonly listeners = new Set<() => void>();

  private clockOffset = 0;
  private actBusy = false;
  private generation = 0;
  private bootRun = 0;
  private refreshing = false;
  private refreshQueued = false;
  private refreshTimer: unknown = null;
  /** Callers of `refresh` queued behind a running reload; answered when the next one ends. */
  private refreshWaiters: (() => void)[] = [];
  private subscription: Subscription | null = null;
  private subscriptionKey: string | null = null;
  private noticeTimer: unknown = null;
  private clockInterval: unknown = null;
  private stops: (() => void)[] = [];
  private running = false;

  constructor(private readonly effects: AppEffects) {
    this.state = {
      session: null,
      connection: NO_CONNECTION,
      setupRequired: false,
      ready: false,
      bootError: '',
      data: emptyData,
      page: 'dashboard',
      pending: false,
      online: true,
      notice: null,
      revision: 0,
      dialog: null,
      pipWindow: null,
      now: effects.clock() / 1000,
    };
  }

  // ---- Store for React ----------------------------------------------------

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): AppState => this.state;

  get offset(): number {
    return this.clockOffset;
  }

  /** Server time minus local time, from an answer's `serverNow`. */
  private measureOffset(serverNow: number): void {
    this.clockOffset = serverNow - this.effects.clock() / 1000;
    this.effects.setClockOffset(this.clockOffset);
  }

  private set(change: Partial<AppState>): void {
    this.state = { ...this.state, ...change };
    this.followSubscription();
    for (const listener of [...this.listeners]) listener();
  }

  // ---- Life of the page ---------------------------------------------------

  /** Boots, follows `session-changed` and starts the clock. */
  start(): void {
    if (this.running) return;
    this.running = true;
    this.stops.push(this.effects.onVisibilityChange(() => this.tickClock()));
    let listening = true;
    this.stops.push(() => {
      listening = false;
    });
    this.effects
      .onSessionChanged(() => void this.boot())
      .then(
        (stop) => {
          if (listening) this.stops.push(stop);
          else stop();
        },
        () => {},
      );
    this.tickClock();
    this.followSubscription();
    void this.boot();
  }

  /** Ends every listener, timer and subscription (the page goes away). */
  stop(): void {
    if (!this.running) return;
    this.running = false;
    for (const stop of this.stops.splice(0)) stop();
    this.effects.clearInterval(this.clockInterval);
    this.clockInterval = null;
    this.effects.clearTimeout(this.noticeTimer);
    this.endSubscription();
    this.subscriptionKey = null;
  }

  private tickClock(): void {
    this.effects.clearInterval(this.clockInterval);
    this.clockInterval = null;
    this.set({ now: this.effects.clock() / 1000 + this.clockOffset });
    if (this.effects.pageVisible()) {
      this.clockInterval = this.effects.setInterval(() => {
        this.set({ now: this.effects.clock() / 1000 + this.clockOffset });
      }, CLOCK_TICK_MS);
    }
  }

  // ---- Boot and session ---------------------------------------------------

  readonly boot = async (): Promise<void> => {
    const run = ++this.bootRun;
    const stale = () => run !== this.bootRun;
    this.set({ bootError: '', ready: false });
    try {
      const connection = await this.effects.getConnection();
      if (stale()) return;
      this.set({ connection });
      const setup = (await this.effects.apiCall('/setup')) as { required?: unknown } | null;
      if (stale()) return;
      const required = setup?.required === true;
      this.set({ setupRequired: required });
      if (!required) {
        let me: Session;
        try {
          me = (await this.effects.apiCall('/me')) as Session;
        } catch (error) {
          if (!isStatus(error, 401)) throw error;
          if (stale()) return;
          // Nobody is signed in. A reload still waiting for the former
          // session must not draw on the sign-in screen.
          this.dropSession();
          this.set({ ready: true });
          return;
        }
        if (stale()) return;
        this.signedIn(me);
      }
    } catch (error) {
      if (stale()) return;
      // A failed boot shows the sign-in screen with its message; the session
      // of an earlier boot must not stay behind it, nor come back through a
      // reload that was still waiting.
      this.dropSession();
      this.set({ bootError: messageOf(error, translate('Le serveur est indisponible. Vérifiez son adresse.')) });
    }
    if (!stale()) this.set({ ready: true });
  };

  readonly signedIn = (session: Session): void => {
    this.generation += 1;
    this.effects.setCsrfToken(session.csrf);
    this.measureOffset(session.serverNow);
    const before = this.state.session;
    if (before && (before.member.id !== session.member.id || before.workspace.id !== session.workspace.id)) {
      // Another member or another space (another window signed in, or the
      // personal space was turned on or off): until the first reload answers,
      // nothing of the former one may stay on screen, least of all its timer,
      // whose buttons would act on it. A dialog opened for it goes too.
      this.set({ data: emptyData, dialog: null });
    }
    this.set({ session, online: true, bootError: '' });
    this.endNotice('sign-in');
  };

  /** Forgets the session on this page and, in the desktop, natively. */
  readonly clearSession = (): void => {
    this.clearPage();
    if (this.effects.isDesktop) this.effects.clearNativeSession().catch(() => {});
  };

  /**
   * Forgets the session after a change that ended it on purpose (the
   * password's): its success notice ("sign in again") stays above the
   * sign-in screen instead of going with the page.
   */
  readonly endedBy = (): void => {
    const notice = this.state.notice;
    this.clearSession();
    if (notice && !notice.error) this.showNotice(notice);
  };

  private dropSession(): void {
    this.generation += 1;
    this.effects.setCsrfToken('');
    this.set({ session: null, data: emptyData });
  }

  private clearPage(): void {
    this.dropSession();
    this.setNotice(null);
    this.set({ dialog: null, page: 'dashboard' });
  }

  // ---- Reload ---------------------------------------------------------------

  readonly refresh = (): Promise<void> => {
    if (!this.state.session) return Promise.resolve();
    if (this.refreshing) {
      this.refreshQueued = true;
      return new Promise((resolve) => this.refreshWaiters.push(resolve));
    }
    return this.runRefresh();
  };

  private async runRefresh(): Promise<void> {
    this.refreshing = true;
    const generation = this.generation;
    // Those who asked while the previous reload ran are answered by this one.
    const answered = this.refreshWaiters.splice(0);
    let dropped = false;
    try {
      dropped = !(await this.load(generation));
    } finally {
      this.refreshing = false;
      // A reload whose answers were dropped because a newer sign-in happened
      // meanwhile is followed by one for the session now in place, as is a
      // reload asked during this one; without a session nothing follows.
      const again = this.refreshQueued || (dropped && this.generation !== generation);
      this.refreshQueued = false;
      if (again && this.state.session && this.subscription?.alive) {
        this.armReload(QUEUED_RELOAD_MS);
      } else {
        this.releaseWaiters();
      }
      for (const resolve of answered) resolve();
    }
  }

  /** Loads everything; answers false when the answers were dropped. */
  private async load(generation: number): Promise<boolean> {
    const { apiCall } = this.effects;
    try {
      const me = (await apiCall('/me')) as Session;
      let data: AppData;
      let timer: TimerAnswer;
      if (this.state.connection.widget) {
        const [projects, timerAnswer] = await Promise.all([apiCall('/projects'), apiCall('/timer')]);
        if (generation !== this.generation) return false;
        timer = timerAnswer as TimerAnswer;
        data = { ...emptyData, loaded: true, projects: projects as Project[], timer: timer.timer ?? null };
      } else {
        const month = currentMonth(this.state);
        const answers = await Promise.all([
          apiCall('/projects'),
          me.member.role === 'contributor' ? Promise.resolve([me.member]) : apiCall('/members'),
          apiCall('/timer'),
          apiCall(`/time-entries?memberId=me&month=${month}`),
          apiCall(`/reports/monthly?month=${month}&memberIds=${encodeURIComponent(me.member.id)}`),
          apiCall('/notes'),
          apiCall('/summaries'),
          apiCall('/providers'),
        ]);
        if (generation !== this.generation) return false;
        timer = answers[2] as TimerAnswer;
        data = {
          loaded: true,
          projects: answers[0] as Project[],
          members: answers[1] as Member[],
          timer: timer.timer ?? null,
          times: ((answers[3] as { items?: TimeEntry[] }).items ?? []) as TimeEntry[],
          report: answers[4] as MonthlyReport,
          notes: answers[5] as Note[],
          summaries: answers[6] as Summary[],
          providers: answers[7] as AiProvider[],
        };
      }
      this.effects.setCsrfToken(me.csrf);
      this.measureOffset(timer.serverNow);
      this.set({
        session: me,
        now: timer.serverNow,
        online: this.effects.isDesktop ? !this.effects.getSyncStatus().offline : true,
        data,
        revision: this.state.connection.widget ? this.state.revision : this.state.revision + 1,
      });
      this.endNotice('reload');
      return true;
    } catch (error) {
      if (generation !== this.generation) return false;
      if (isStatus(error, 401)) {
        // The native side has already forgotten the session this answer was
        // for; asking it again could forget a newer sign-in made meanwhile.
        this.clearPage();
        this.showNotice({ text: 'Votre session a expiré. Reconnectez-vous.', error: true, until: 'sign-in' });
      } else {
        this.set({ online: false });
        this.showNotice({
          text: messageOf(error, translate('Le serveur est indisponible.')),
          error: true,
          until: 'reload',
        });
      }
      return true;
    }
  }

  private armReload(ms: number): void {
    this.effects.clearTimeout(this.refreshTimer);
    this.refreshTimer = this.effects.setTimeout(() => {
      this.refreshTimer = null;
      void this.refresh();
    }, ms);
  }

  private cancelReload(): void {
    this.effects.clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
    this.releaseWaiters();
  }

  private releaseWaiters(): void {
    for (const resolve of this.refreshWaiters.splice(0)) resolve();
  }

  // ---- Live updates ---------------------------------------------------------

  // One subscription while a member is signed in, started again for another
  // member, a new month or the other kind of window.
  private followSubscription(): void {
    if (!this.running) return;
    const { session, connection } = this.state;
    const key = session ? JSON.stringify([session.member.id, currentMonth(this.state), connection.widget]) : null;
    if (key === this.subscriptionKey) return;
    this.endSubscription();
    this.subscriptionKey = key;
    if (key !== null) this.startSubscription();
  }

  private startSubscription(): void {
    const subscription: Subscription = { alive: true };
    this.subscription = subscription;
    const onChange = () => {
      if (subscription.alive) this.armReload(CHANGE_DEBOUNCE_MS);
    };
    const onConnection = (online: boolean) => {
      if (!subscription.alive) return;
      this.set({ online });
      if (!online) onChange();
    };
    void this.refresh();
    this.effects.watchChanges(onChange, onConnection).then(
      (stop) => {
        if (subscription.alive) subscription.stop = stop;
        else stop();
      },
      () => {
        if (subscription.alive) this.set({ online: false });
      },
    );
  }

  private endSubscription(): void {
    const subscription = this.subscription;
    this.subscription = null;
    if (subscription) {
      subscription.alive = false;
      subscription.stop?.();
    }
    this.cancelReload();
  }

  // ---- Changes and notices --------------------------------------------------

  readonly act = async (operation: () => Promise<unknown>, success?: string, concurrent = false): Promise<boolean> => {
    if (!concurrent && this.actBusy) return false;
    if (!this.effects.isDesktop && !this.state.online) {
      this.showNotice({
        text: 'La connexion est interrompue. Actualisez avant de modifier vos données.',
        error: true,
        until: 'reload',
      });
      return false;
    }
    if (!concurrent) {
      this.actBusy = true;
      this.set({ pending: true });
    }
    this.setNotice(null);
    const generation = this.generation;
    try {
      await operation();
      if (generation === this.generation) await this.refresh();
      if (success) this.showNotice({ text: success, error: false });
      return true;
    } catch (error) {
      this.showNotice({ text: error instanceof Error ? error.message : String(error), error: true });
      if (isStatus(error, 409)) await this.refresh();
      return false;
    } finally {
      if (!concurrent) {
        this.actBusy = false;
        this.set({ pending: false });
      }
    }
  };

  readonly showNotice = (notice: Notice): void => {
    this.setNotice(notice);
  };

  readonly dismissNotice = (): void => {
    this.setNotice(null);
  };

  private endNotice(end: NoticeEnd): void {
    if (this.state.notice?.until === end) this.setNotice(null);
  }

  private setNotice(notice: Notice | null): void {
    this.effects.clearTimeout(this.noticeTimer);
    this.noticeTimer = null;
    if (notice && !notice.error) {
      this.noticeTimer = this.effects.setTimeout(() => {
        this.noticeTimer = null;
        if (this.state.notice === notice) this.set({ notice: null });
      }, SUCCESS_NOTICE_MS);
    }
    if (this.state.notice !== notice) this.set({ notice });
  }

  readonly open = (title: string, content: ReactNode): void => {
    this.setNotice(null);
    this.set({ dialog: { title, content } });
  };

  readonly close = (): void => {
    if (this.state.dialog) this.set({ dialog: null });
  };

  readonly setPage = (page: string): void => {
    if (this.state.page !== page) this.set({ page });
  };

  // ---- Sign-out and mini timer --------------------------------------------

  readonly signOut = async (): Promise<void> => {
    if (this.state.connection.local) {
      try {
        await this.effects.leavePersonal();
      } catch {
        // Still in the personal space; nothing to show.
        return;
      }
      await this.boot();
      return;
    }
    await this.act(async () => {
      try {
        await this.effects.apiCall('/auth/logout', 'POST', {});
      } catch (error) {
        // A session that had already ended is signed out all the same.
        if (!isStatus(error, 401)) throw error;
      }
      this.clearSession();
    });
  };

  readonly openMiniTimer = async (): Promise<void> => {
    if (this.effects.isDesktop) {
      try {
        await this.effects.toggleWidget();
      } catch (error) {
        this.showNotice({ text: error instanceof Error ? error.message : String(error), error: true });
      }
      return;
    }
    const open = this.effects.openPictureInPicture;
    if (!open) return;
    if (this.state.pipWindow) {
      this.state.pipWindow.focus();
      return;
    }
    try {
      const pip = await open();
      pip.addEventListener(
        'pagehide',
        () => {
          if (this.state.pipWindow === pip) this.set({ pipWindow: null });
        },
        { once: true },
      );
      this.set({ pipWindow: pip });
    } catch (error) {
      this.showNotice({ text: messageOf(error, 'La fenêtre compacte n’a pas pu être ouverte.'), error: true });
    }
  };
}
