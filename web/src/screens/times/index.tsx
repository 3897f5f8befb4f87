// Placeholder of the times page until its screen lands, with the read-only
// table of entries and the entry form that the dashboard uses.
import type { TimeEntryFormProps, TimesScreenProps, TimeTableProps } from '../../foundation/actions';
import { formatClock } from '../../foundation/elements';
import { getLocaleTag, translate } from '../../foundation/i18n';
import type { TimeEntry } from '../../foundation/records';

export function TimesScreen(props: TimesScreenProps) {
  void props;
  return (
    <div className="page-heading">
      <div>
        <h1>
          {translate('Les temps')}
          <span className="title-dot">.</span>
        </h1>
      </div>
    </div>
  );
}

/** The entry form; this placeholder has no fields yet. */
export function TimeEntryForm(props: TimeEntryFormProps) {
  void props;
  return <div className="stack-form" />;
}

function entryDate(entry: TimeEntry, timezone: string): string {
  if (entry.workDate) {
    return new Intl.DateTimeFormat(getLocaleTag(), { dateStyle: 'short', timeZone: 'UTC' }).format(
      new Date(`${entry.workDate}T00:00:00Z`),
    );
  }
  const at = entry.segments[0]?.startedAt ?? entry.createdAt;
  return new Intl.DateTimeFormat(getLocaleTag(), { dateStyle: 'short', timeZone: timezone }).format(
    new Date(at * 1000),
  );
}

function kindLabel(kind: string): string {
  if (kind === 'timer') return translate('Chronomètre');
  if (kind === 'duration') return translate('Durée manuelle');
  return 'Intervalle';
}

/** The table of entries (read-only in this placeholder). */
export function TimeTable({ entries, timezone }: TimeTableProps) {
  return (
    <div className="table-scroll">
      <table className="time-table">
        <thead>
          <tr>
            <th>{translate('Projet & travail effectué')}</th>
            <th>{translate('Date')}</th>
            <th className="numeric">{translate('Durée')}</th>
          </tr>
        </thead>
        <tbody>
          {entries.map((entry) => (
            <tr key={entry.id}>
              <td>
                <div className="table-project">
                  <span className="project-dot" style={{ background: entry.projectColor }} />
                  <strong>{entry.projectName}</strong>
                  {entry.taskName ? <span className="quiet">/ {entry.taskName}</span> : null}
                </div>
                <p className="table-description">
                  {entry.description || <span className="quiet">{translate('Sans description')}</span>}
                </p>
              </td>
              <td>
                <span className="nowrap">{entryDate(entry, timezone)}</span>
                <small className="cell-secondary">{kindLabel(entry.kind)}</small>
              </td>
              <td className="numeric">
                <strong className="duration">{formatClock(entry.reportSeconds ?? entry.seconds)}</strong>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
