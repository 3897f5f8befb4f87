// The times page: a month of entries, a page of 50 at a time, for the member
// or, for managers and administrators, for another member; with the forms
// that add, correct and delete a time.
import { useState } from 'react';
import type { TimesScreenProps } from '../../foundation/actions';
import { displayTimeZone } from '../../foundation/dates';
import { EmptyState, MonthField, PageHeading } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';
import { Icon } from '../../foundation/icons';
import { useLatestLoad } from '../../foundation/latest-load';
import { TimeTable } from '../../foundation/time-table';
import { lastPageOffset, loadTimePage, PAGE_SIZE, type TimeEntryPage } from './api';
import { DeleteTimeEntryForm, TimeEntryForm } from './entry-form';

const EMPTY_PAGE: TimeEntryPage = { items: [], total: 0 };

/** A failure as the member reads it: an error's message, any other rejection (a native text) unchanged. */
function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

export function TimesScreen({ session, projects, members, loaded, actions, revision, initialMonth }: TimesScreenProps) {
  const [month, setMonth] = useState(initialMonth);
  const [member, setMember] = useState('me');
  const [offset, setOffset] = useState(0);
  // Asked again after every reload of the application root (`revision`).
  const {
    value: page,
    failure,
    loading,
  } = useLatestLoad(
    JSON.stringify([month, member, offset, revision]),
    () => loadTimePage(month, member, offset),
    EMPTY_PAGE,
  );
  const error = failure === undefined ? '' : failureText(failure);
  // A reload can leave the page past the end (its last entry deleted, here or
  // elsewhere): step back to the last page that has entries before anything
  // is drawn, so the page keeps its loading text instead of an empty month.
  if (!loading && failure === undefined && offset > 0 && offset >= page.total) {
    setOffset(lastPageOffset(page.total));
  }

  const zone = session.workspace.timezone;
  // The forms offer the member's projects, the filter the other members:
  // both wait for the root's first reload, and so does the table, whose rows
  // open the correction form.
  const canAdd = loaded && projects.some((project) => !project.archived);
  const others = members.filter((candidate) => candidate.id !== session.member.id);
  const addForm = () =>
    actions.open(
      translate('Ajouter un temps'),
      <TimeEntryForm projects={projects} session={session} actions={actions} />,
    );

  return (
    <>
      <PageHeading
        eyebrow={translate('UNE TRACE DE VOTRE TRAVAIL')}
        title={translate('Les temps')}
        lead={translate('Chaque session, au bon endroit.')}
      >
        <button type="button" className="button primary" disabled={!canAdd} onClick={addForm}>
          <Icon name="plus" size={18} />
          {translate('Ajouter un temps')}
        </button>
      </PageHeading>

      <div className="toolbar">
        <MonthField
          label={translate('Mois')}
          value={month}
          onChange={(chosen) => {
            setMonth(chosen);
            setOffset(0);
          }}
        />
        {session.member.role !== 'contributor' && (
          <label className="inline-field">
            <span>{translate('Membre')}</span>
            <select
              value={member}
              disabled={!loaded}
              onChange={(event) => {
                setMember(event.target.value);
                setOffset(0);
              }}
            >
              <option value="me">{translate('Mes temps')}</option>
              {others.map((other) => (
                <option key={other.id} value={other.id}>
                  {other.name}
                </option>
              ))}
            </select>
          </label>
        )}
        <span className="quiet toolbar-end">
          {/* Counted once answered: before that it would read 0, or another month's count. */}
          {!loading && (
            <>
              {page.total} {translate('entrée(s) · ')}
            </>
          )}
          {zone}
        </span>
      </div>

      {error !== '' && (
        <p className="notice error" role="alert">
          {error}
        </p>
      )}

      <section className="panel">
        {loading || !loaded ? (
          <p className="loading">{translate('Chargement des temps…')}</p>
        ) : page.items.length > 0 ? (
          <TimeTable
            entries={page.items}
            timezone={displayTimeZone(zone)}
            withMember={member !== 'me'}
            edit={(entry) =>
              actions.open(
                translate('Corriger ce temps'),
                <TimeEntryForm projects={projects} session={session} actions={actions} entry={entry} />,
              )
            }
            remove={(entry) =>
              actions.open(translate('Supprimer ce temps'), <DeleteTimeEntryForm entry={entry} actions={actions} />)
            }
          />
        ) : (
          <EmptyState
            title={translate('Pas encore de temps pour ce mois')}
            detail={translate('Lancez un chronomètre ou ajoutez une durée manuellement.')}
          />
        )}
        {page.total > PAGE_SIZE && (
          <div className="pagination">
            <button
              type="button"
              className="button secondary"
              disabled={offset === 0}
              onClick={() => setOffset(Math.max(0, offset - PAGE_SIZE))}
            >
              {translate('Précédent')}
            </button>
            <span>
              {offset + 1}–{Math.min(offset + PAGE_SIZE, page.total)} {translate('sur')} {page.total}
            </span>
            <button
              type="button"
              className="button secondary"
              disabled={offset + PAGE_SIZE >= page.total}
              onClick={() => setOffset(offset + PAGE_SIZE)}
            >
              {translate('Suivant')}
            </button>
          </div>
        )}
      </section>
    </>
  );
}
