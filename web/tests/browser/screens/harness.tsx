// A test page that mounts one screen (?screen=projects|work) for a member of
// the stand-in's fixture (?email=...), signed in through the real API client
// on the page's own origin. Around it, a small root of the kind the
// application's own gives the screens: the member's data loaded, reloaded
// after every change, `act` with its notices (success, error, 409 reload,
// concurrent changes) and the one dialog.
import { StrictMode, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import '../../../src/foundation/i18n';
import '../../../src/foundation/styles.css';
import type { Actions } from '../../../src/foundation/actions';
import { ApiError, apiCall, setCsrfToken } from '../../../src/foundation/api';
import { setClockOffset, serverNow } from '../../../src/foundation/clock';
import { dateInTimeZone } from '../../../src/foundation/dates';
import { Dialog } from '../../../src/foundation/elements';
import { translate } from '../../../src/foundation/i18n';
import type {
  AiProvider,
  Member,
  Note,
  Project,
  ReportProject,
  Session,
  Summary,
} from '../../../src/foundation/records';
import { ProjectsScreen } from '../../../src/screens/projects';
import { WorkScreen } from '../../../src/screens/work';

const PASSWORD = 'correct horse battery';
const params = new URLSearchParams(location.search);

interface Data {
  projects: Project[];
  members: Member[];
  totals: ReportProject[];
  notes: Note[];
  summaries: Summary[];
  providers: AiProvider[];
}

const EMPTY: Data = { projects: [], members: [], totals: [], notes: [], summaries: [], providers: [] };

interface Notice {
  text: string;
  error: boolean;
}

function Harness() {
  const [session, setSession] = useState<Session | null>(null);
  const [data, setData] = useState<Data>(EMPTY);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [dialog, setDialog] = useState<{ title: ReactNode; content: ReactNode } | null>(null);
  const [pending, setPending] = useState(false);
  const [reloads, setReloads] = useState(0);
  const busy = useRef(false);

  const refresh = useCallback(async () => {
    const me = (await apiCall('/me')) as Session;
    setClockOffset(me.serverNow - Date.now() / 1000);
    const month = dateInTimeZone(serverNow(), me.workspace.timezone).slice(0, 7);
    const [projects, members, report, notes, summaries, providers] = await Promise.all([
      apiCall('/projects') as Promise<Project[]>,
      me.member.role === 'contributor' ? Promise.resolve([me.member]) : (apiCall('/members') as Promise<Member[]>),
      apiCall(`/reports/monthly?month=${month}&memberIds=${me.member.id}`) as Promise<{ projects: Data['totals'] }>,
      apiCall('/notes') as Promise<Note[]>,
      apiCall('/summaries') as Promise<Summary[]>,
      apiCall('/providers') as Promise<AiProvider[]>,
    ]);
    setSession(me);
    setData({ projects, members, totals: report.projects, notes, summaries, providers });
    setReloads((count) => count + 1);
  }, []);

  useEffect(() => {
    void (async () => {
      // Pages of one browser share the session cookie: a second page of the
      // same member goes on with the first one's session.
      const current = (await apiCall('/me').catch(() => null)) as Session | null;
      const signedIn =
        current?.member.email === params.get('email')
          ? current
          : ((await apiCall('/auth/login', 'POST', { email: params.get('email'), password: PASSWORD })) as Session);
      setCsrfToken(signedIn.csrf);
      await refresh();
    })().catch((error: unknown) => setNotice({ text: String(error), error: true }));
  }, [refresh]);

  const act = useCallback(
    async (operation: () => Promise<unknown>, success?: string, concurrent = false) => {
      if (!concurrent && busy.current) return false;
      if (!concurrent) {
        busy.current = true;
        setPending(true);
      }
      setNotice(null);
      try {
        await operation();
        await refresh();
        if (success) setNotice({ text: success, error: false });
        return true;
      } catch (error) {
        setNotice({ text: error instanceof Error ? error.message : String(error), error: true });
        if (error instanceof ApiError && error.status === 409) await refresh().catch(() => {});
        return false;
      } finally {
        if (!concurrent) {
          busy.current = false;
          setPending(false);
        }
      }
    },
    [refresh],
  );

  const actions: Actions = {
    act,
    pending,
    refresh,
    open: (title, content) => {
      setNotice(null);
      setDialog({ title, content });
    },
    close: () => setDialog(null),
  };

  // The session comes with the first load's data: the screens below are drawn loaded.
  if (!session) return <p className="boot">{notice?.text ?? '…'}</p>;
  const banner = notice && (
    <div className={notice.error ? 'notice error' : 'notice success'} role={notice.error ? 'alert' : 'status'}>
      <span>{translate(notice.text)}</span>
    </div>
  );
  return (
    <main id="main" className="page-content" data-reloads={reloads}>
      {banner}
      {params.get('screen') === 'work' ? (
        <WorkScreen
          session={session}
          notes={data.notes}
          summaries={data.summaries}
          projects={data.projects}
          providers={data.providers}
          loaded
          actions={actions}
          initialMonth={dateInTimeZone(serverNow(), session.workspace.timezone).slice(0, 7)}
        />
      ) : (
        <ProjectsScreen
          session={session}
          projects={data.projects}
          members={data.members}
          loaded
          actions={actions}
          totals={data.totals}
        />
      )}
      {dialog && (
        <Dialog title={dialog.title} close={actions.close}>
          {notice?.error && banner}
          {dialog.content}
        </Dialog>
      )}
    </main>
  );
}

const report = (error: unknown) => {
  const cause = (error as { cause?: unknown })?.cause ?? error;
  console.error(cause instanceof Error ? `${cause.message}\n${cause.stack}` : String(cause));
};

createRoot(document.getElementById('root')!, { onUncaughtError: report, onRecoverableError: report }).render(
  <StrictMode>
    <Harness />
  </StrictMode>,
);
