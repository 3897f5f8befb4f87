// What the application root hands to the screens: the change runner and the
// dialog host (`Actions`), and the props of each screen of the navigation.
// Screens import these from here, never from the root itself.
import { createContext, useContext, type ReactNode } from 'react';
import type {
  AiProvider,
  Member,
  MonthlyReport,
  Note,
  Project,
  ReportProject,
  Session,
  Summary,
  TimeEntry,
} from './records';

/**
 * Runs one change. `success` is a French text shown as a success notice once
 * the change and the reload after it are done. Answers true on success (after
 * the member's data has been reloaded) and false after showing the failure.
 * A non-concurrent change during another answers false at once.
 */
export type Act = (operation: () => Promise<unknown>, success?: string, concurrent?: boolean) => Promise<boolean>;

export interface Actions {
  act: Act;
  /** A non-concurrent change is running. */
  pending: boolean;
  /** Reloads all of the member's data; never rejects. */
  refresh: () => Promise<void>;
  /** Shows `content` in the one dialog under `title` (already translated), clearing the notice. */
  open: (title: string, content: ReactNode) => void;
  close: () => void;
}

/**
 * `pending` for what the dialog shows. A dialog's content is made once, when
 * it opens, and would keep the `pending` of that moment; the root provides
 * the live value around it, so that a submit button can wait while another
 * change runs instead of being dropped by `act` without a word.
 */
export const PendingContext = createContext(false);

/** Inside a dialog: a non-concurrent change is running (see `PendingContext`). */
export const useDialogPending = (): boolean => useContext(PendingContext);

/**
 * The member's data for what the dialog shows, as `PendingContext` is for
 * `pending`: content made when the dialog opened would keep the lists of that
 * moment, and go on offering what a reload has since changed.
 */
export const DialogDataContext = createContext<AppData | null>(null);

/**
 * Inside the root's dialog, `pick` of the member's data as the root holds it
 * now; elsewhere (a form drawn on its own), `opened`, the list it was given.
 */
export function useDialogData<T>(opened: T, pick: (data: AppData) => T): T {
  const data = useContext(DialogDataContext);
  return data ? pick(data) : opened;
}

/** The one open dialog. */
export interface DialogState {
  title: string;
  content: ReactNode;
}

/** The member's data as the root loads it after every change. */
export interface AppData {
  /**
   * The first reload since the member signed in has answered. Until then the
   * lists below are empty for want of an answer, not because there is
   * nothing: what is drawn from them shows that it is loading, and what
   * would be built from them (a form's choices) waits.
   */
  loaded: boolean;
  projects: Project[];
  members: Member[];
  timer: TimeEntry | null;
  times: TimeEntry[];
  report: MonthlyReport | null;
  notes: Note[];
  summaries: Summary[];
  providers: AiProvider[];
}

// ---- Screens of the navigation --------------------------------------------

/** A screen drawn from the member's data is told whether it has loaded yet. */
type DrawnFromData = Pick<AppData, 'loaded'>;

export interface TimesScreenProps extends DrawnFromData {
  session: Session;
  projects: Project[];
  members: Member[];
  actions: Actions;
  revision: number;
  initialMonth: string;
}

export interface ProjectsScreenProps extends DrawnFromData {
  session: Session;
  projects: Project[];
  members: Member[];
  actions: Actions;
  /** The projects of the member's report of the month, each with its seconds. */
  totals: ReportProject[];
}

export interface WorkScreenProps extends DrawnFromData {
  session: Session;
  notes: Note[];
  summaries: Summary[];
  projects: Project[];
  providers: AiProvider[];
  actions: Actions;
  initialMonth: string;
}

export interface ReportsScreenProps extends DrawnFromData {
  session: Session;
  members: Member[];
  initialMonth: string;
  revision: number;
  actions: Actions;
}

export interface TeamScreenProps extends DrawnFromData {
  session: Session;
  members: Member[];
  actions: Actions;
}

export interface IntegrationsScreenProps extends DrawnFromData {
  session: Session;
  providers: AiProvider[];
  revision: number;
  serverUrl: string;
  actions: Actions;
}

export interface SettingsScreenProps {
  session: Session;
  serverUrl: string;
  persistent: boolean;
  actions: Actions;
  /** Forgets the session on this page (after the password change or a sign-out of the account). */
  signedOut: () => void;
  revision: number;
  projects: Project[];
}

// ---- Parts of screens that the dashboard shows ----------------------------

export interface ProjectBreakdownProps {
  report: MonthlyReport;
}

export interface TimeTableProps {
  entries: TimeEntry[];
  /** IANA zone in which the dates of timed entries are shown. */
  timezone: string;
  edit?: (entry: TimeEntry) => void;
  remove?: (entry: TimeEntry) => void;
  withMember?: boolean;
}

export interface TimeEntryFormProps {
  projects: Project[];
  session: Session;
  actions: Actions;
  /** The finished entry to correct; absent to add a time. */
  entry?: TimeEntry;
}
