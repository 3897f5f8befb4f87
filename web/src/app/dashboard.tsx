// The overview page: greeting and date, the full timer panel, the member's
// month in three figures, the time by project, the prompt towards the work
// thread and the latest finished times.
import { Suspense } from 'react';
import { displayTimeZone } from '../foundation/dates';
import { EmptyState, formatHours, PageHeading } from '../foundation/elements';
import { getLocaleTag, translate } from '../foundation/i18n';
import { Icon, type IconName } from '../foundation/icons';
import type { MonthlyReport } from '../foundation/records';
import { TimerPanel } from '../screens/timer';
import type { LayoutProps } from './layout';
import { ProjectBreakdown, TimeEntryForm, TimeTable } from './screens';

const RECENT_TIMES = 6;

const twoDigits = (value: number) => String(value).padStart(2, '0');

/** "BONJOUR, " and the first word of the name, in upper case by French rules. */
export function greeting(name: string): string {
  const first = name.split(/\s+/).find((word) => word !== '') ?? '';
  return translate('BONJOUR, ') + first.toLocaleUpperCase('fr-FR');
}

function DateDisplay({ now, zone }: { now: number; zone: string }) {
  const at = new Date(now * 1000);
  const weekday = new Intl.DateTimeFormat(getLocaleTag(), { weekday: 'long', timeZone: zone }).format(at);
  const day = new Intl.DateTimeFormat(getLocaleTag(), { day: 'numeric', month: 'long', timeZone: zone }).format(at);
  return (
    <p className="date-display">
      {weekday} <strong>{day}</strong>
    </p>
  );
}

interface Figure {
  label: string;
  icon: IconName;
  value: (report: MonthlyReport) => string;
  line: string;
}

const figures: readonly Figure[] = [
  {
    label: 'Temps enregistré',
    icon: 'clock',
    value: (report) => formatHours(report.totalSeconds),
    line: 'vos temps finalisés ce mois-ci',
  },
  {
    label: 'Projets accompagnés',
    icon: 'projects',
    value: (report) => twoDigits(report.projects.length),
    line: 'où vous avez contribué',
  },
  {
    label: 'Sessions de travail',
    icon: 'check',
    value: (report) => twoDigits(report.entryCount),
    line: 'chaque contribution compte',
  },
];

export function Dashboard({ state, session, controls }: LayoutProps) {
  const { data } = state;
  const { actions } = controls;
  const zone = displayTimeZone(session.workspace.timezone);
  const finished = data.times.filter((entry) => entry.state === 'finished').slice(0, RECENT_TIMES);
  const canAdd = data.projects.some((project) => !project.archived);
  const contributor = session.member.role === 'contributor';
  // Before the first reload answers, neither figures nor an empty list of
  // times: both would read as data.
  const monthLoaded = data.loaded;

  const emptyDetail =
    data.projects.length > 0
      ? translate('Choisissez un projet ci-dessus et démarrez votre chronomètre.')
      : contributor
        ? translate('Votre responsable vous affectera vos projets.')
        : translate('Créez votre premier projet pour commencer.');

  return (
    <>
      <PageHeading
        eyebrow={greeting(session.member.name)}
        title={translate('Gardez le fil')}
        lead={translate('Un projet à la fois. Chaque minute au bon endroit.')}
      >
        <DateDisplay now={state.now} zone={zone} />
      </PageHeading>

      <TimerPanel
        loaded={data.loaded}
        projects={data.projects}
        timer={data.timer}
        offset={controls.offset}
        actions={actions}
        offline={!state.online && !controls.isDesktop}
      />

      <div className="section-heading month-heading">
        <h2>{translate('Votre mois, en un regard')}</h2>
        <span className="quiet">
          {controls.currentMonth}
          {' · '}
          {session.workspace.timezone}
        </span>
      </div>
      <div className="stats-grid">
        {figures.map((figure) => (
          <article key={figure.label} className="stat-card">
            <div>
              <span>{translate(figure.label)}</span>
              <Icon name={figure.icon} size={17} />
            </div>
            <strong>{data.report ? figure.value(data.report) : '\u00a0'}</strong>
            <small>{translate(figure.line)}</small>
          </article>
        ))}
      </div>

      <div className="two-column dashboard-lower">
        <section className="panel padded">
          <div className="section-heading">
            <h2>{translate('Le temps par projet')}</h2>
            <button type="button" className="text-button" onClick={() => controls.setPage('reports')}>
              {translate('Voir le rapport')}
              <Icon name="arrow" size={16} />
            </button>
          </div>
          {data.report && (
            <Suspense fallback={null}>
              <ProjectBreakdown report={data.report} />
            </Suspense>
          )}
        </section>
        <section className="work-prompt">
          <span className="prompt-icon">
            <Icon name="edit" size={23} />
          </span>
          <p className="eyebrow">{translate('LE FIL DU TRAVAIL')}</p>
          <h2>
            {translate('Donnez du sens')} <br />
            {translate('à vos minutes.')}
          </h2>
          <p>
            {translate(
              'Une avancée, un livrable, une idée à garder. Notez l’essentiel pour préparer votre compte rendu.',
            )}
          </p>
          <button type="button" className="text-button" onClick={() => controls.setPage('work')}>
            {translate('Ouvrir mes notes')}
            <Icon name="arrow" size={17} />
          </button>
        </section>
      </div>

      <section className="panel">
        <div className="section-heading padded-heading">
          <h2>{translate('Vos derniers temps')}</h2>
          <button
            type="button"
            className="text-button"
            disabled={!canAdd}
            onClick={() =>
              actions.open(
                translate('Ajouter un temps'),
                <Suspense fallback={null}>
                  <TimeEntryForm projects={data.projects} session={session} actions={actions} />
                </Suspense>,
              )
            }
          >
            <Icon name="plus" size={17} />
            {translate('Ajouter un temps')}
          </button>
        </div>
        {!monthLoaded ? null : finished.length > 0 ? (
          <Suspense fallback={null}>
            <TimeTable entries={finished} timezone={zone} />
          </Suspense>
        ) : (
          <EmptyState
            title={translate('Votre première minute vous attend')}
            detail={emptyDetail}
            action={
              !contributor && data.projects.length === 0 ? (
                <button type="button" className="button secondary" onClick={() => controls.setPage('projects')}>
                  {translate('Créer un projet')}
                  <Icon name="arrow" size={16} />
                </button>
              ) : undefined
            }
          />
        )}
      </section>
    </>
  );
}
