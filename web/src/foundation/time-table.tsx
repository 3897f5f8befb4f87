// The table of time entries. The times page owns it (and hands it to the
// dashboard); the reports page draws its preview with it too, and a screen
// never imports another screen, so it lives here among the shared elements.
import type { TimeTableProps } from './actions';
import { clockOffset } from './clock';
import { displayTimeZone } from './dates';
import { ElapsedClock } from './elapsed';
import { Badge, formatClock } from './elements';
import { getLocaleTag, translate } from './i18n';
import { Icon } from './icons';
import type { TimeEntry } from './records';
import { ScrollBox } from './scroll-box';

/**
 * A duration entry's day is its work date, drawn in UTC so that it never
 * shifts. A timed entry's day is when its work began, in `timezone`: the
 * first segment's start, not when the entry was typed in.
 */
export function entryDate(entry: TimeEntry, timezone: string): string {
  if (entry.workDate) {
    return new Intl.DateTimeFormat(getLocaleTag(), { dateStyle: 'short', timeZone: 'UTC' }).format(
      new Date(`${entry.workDate}T00:00:00Z`),
    );
  }
  const at = entry.segments?.[0]?.startedAt ?? entry.createdAt;
  return new Intl.DateTimeFormat(getLocaleTag(), { dateStyle: 'short', timeZone: displayTimeZone(timezone) }).format(
    new Date(at * 1000),
  );
}

function kindLabel(kind: string): string {
  if (kind === 'timer') return translate('Chronomètre');
  if (kind === 'duration') return translate('Durée manuelle');
  // The one label without a dictionary entry: it reads the same everywhere.
  return 'Intervalle';
}

export function TimeTable({ entries, timezone, edit, remove, withMember = false }: TimeTableProps) {
  return (
    <ScrollBox label={translate('Les temps')}>
      <table className="time-table">
        <thead>
          <tr>
            <th>{translate('Projet & travail effectué')}</th>
            {withMember && <th>{translate('Membre')}</th>}
            <th>{translate('Date')}</th>
            <th className="numeric">{translate('Durée')}</th>
            {edit && (
              <th>
                <span className="visually-hidden">{translate('Actions')}</span>
              </th>
            )}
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
              {withMember && <td>{entry.memberName}</td>}
              <td>
                <span className="nowrap">{entryDate(entry, timezone)}</span>
                <small className="cell-secondary">{kindLabel(entry.kind)}</small>
              </td>
              <td className="numeric">
                {entry.state === 'finished' ? (
                  <strong className="duration">{formatClock(entry.seconds)}</strong>
                ) : (
                  <>
                    {/* A timer's seconds count its closed segments only: the open one runs on to the server's now. */}
                    <strong className="duration">
                      <ElapsedClock timer={entry} offset={clockOffset()} />
                    </strong>{' '}
                    <Badge tone="green">{translate(entry.state === 'paused' ? 'En pause' : 'En cours')}</Badge>
                  </>
                )}
              </td>
              {edit && (
                <td className="row-actions">
                  {entry.state === 'finished' && (
                    <>
                      <button
                        type="button"
                        className="icon-button"
                        aria-label={translate('Corriger {0}', entry.projectName)}
                        onClick={() => edit(entry)}
                      >
                        <Icon name="edit" size={17} />
                      </button>
                      {remove && (
                        <button
                          type="button"
                          className="icon-button delete-button"
                          aria-label={translate('Supprimer le temps {0}', entry.projectName)}
                          onClick={() => remove(entry)}
                        >
                          <Icon name="close" size={16} />
                        </button>
                      )}
                    </>
                  )}
                </td>
              )}
            </tr>
          ))}
        </tbody>
      </table>
    </ScrollBox>
  );
}
