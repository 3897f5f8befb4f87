// The reports page: a month's report, for administrators the whole team's
// (narrowed to chosen members if they wish) with its three exports, for
// everyone else the report the server gives them.
import { useState } from 'react';
import type { ReportsScreenProps } from '../../foundation/actions';
import { Avatar, EmptyState, formatHours, MonthField, PageHeading } from '../../foundation/elements';
import { getLocaleTag, translate } from '../../foundation/i18n';
import { Icon } from '../../foundation/icons';
import { useLatestLoad } from '../../foundation/latest-load';
import type { MonthlyReport } from '../../foundation/records';
import { TimeTable } from '../../foundation/time-table';
import { exportReport, loadReport, type ExportFormat } from './api';
import { ProjectBreakdown } from './project-breakdown';

const PREVIEW_SIZE = 100;

const EXPORTS: { format: ExportFormat; label: string; className: string }[] = [
  { format: 'csv', label: 'CSV', className: 'button secondary' },
  { format: 'pdf', label: 'PDF', className: 'button secondary' },
  { format: 'zip', label: 'Dossier ZIP', className: 'button primary' },
];

/** Counts of at least two digits: 5 reads 05, 123 stays 123. */
const twoDigits = (count: number) => String(count).padStart(2, '0');

export function ReportsScreen({ session, members, loaded, initialMonth, revision, actions }: ReportsScreenProps) {
  const admin = session.member.role === 'admin';
  const [month, setMonth] = useState(initialMonth);
  // In the order of ticking: the server receives the members as chosen.
  const [selection, setSelection] = useState<string[]>([]);
  const {
    value: report,
    failure,
    loading,
  } = useLatestLoad<MonthlyReport | null>(
    JSON.stringify([month, selection.join(','), revision]),
    () => loadReport(month, selection),
    null,
  );
  const error =
    failure === undefined ? '' : failure instanceof Error ? failure.message : translate('Chargement impossible.');

  const exportsOff = loading || error !== '' || report === null || actions.pending;
  const toggle = (id: string, ticked: boolean) =>
    setSelection((chosen) =>
      ticked ? [...chosen.filter((other) => other !== id), id] : chosen.filter((other) => other !== id),
    );

  return (
    <>
      <PageHeading
        eyebrow={translate('LE TRAVAIL, EN PERSPECTIVE')}
        title={translate(admin ? 'Les rapports' : 'Mon rapport')}
        lead={translate('Un mois de travail, des chiffres précis, une vue partagée.')}
      >
        {admin && (
          <div className="button-group">
            {EXPORTS.map(({ format, label, className }) => (
              <button
                key={format}
                type="button"
                className={className}
                disabled={exportsOff}
                onClick={() =>
                  void actions.act(() => exportReport(month, format, selection), 'Téléchargement préparé.')
                }
              >
                <Icon name="download" size={17} />
                {translate(label)}
              </button>
            ))}
          </div>
        )}
      </PageHeading>

      <div className="toolbar">
        <MonthField label={translate('Période')} value={month} onChange={setMonth} />
        {admin && (
          <details className="member-filter">
            <summary>
              {selection.length === 0
                ? translate('Toute l’équipe')
                : translate('{0} membre(s) sélectionné(s)', selection.length)}
            </summary>
            <div className="member-filter-menu">
              <button type="button" className="text-button" onClick={() => setSelection([])}>
                {translate('Toute l’équipe')}
              </button>
              {/* The members to choose from come with the root's first reload. */}
              {!loaded && <p className="micro">{translate('Chargement de l’équipe…')}</p>}
              {members.map((member) => (
                <label key={member.id} className="check-row">
                  <input
                    type="checkbox"
                    checked={selection.includes(member.id)}
                    onChange={(event) => toggle(member.id, event.target.checked)}
                  />
                  <span>
                    {member.name}
                    {member.enabled ? '' : translate(' (désactivé)')}
                  </span>
                </label>
              ))}
            </div>
          </details>
        )}
        <span className="quiet toolbar-end">{session.workspace.timezone}</span>
      </div>

      {error !== '' && (
        <p className="notice error" role="alert">
          {error}
        </p>
      )}

      {loading ? (
        <p className="loading">{translate('Préparation du rapport…')}</p>
      ) : (
        report && <ReportView report={report} admin={admin} />
      )}
    </>
  );
}

function ReportView({ report, admin }: { report: MonthlyReport; admin: boolean }) {
  const nameOf = (memberId: string) => report.members.find((member) => member.id === memberId)?.name ?? '';
  const preview = report.entries
    .slice(0, PREVIEW_SIZE)
    .map((entry) => ({ ...entry, seconds: entry.reportSeconds ?? entry.seconds }));
  const figures = [
    {
      label: 'Temps finalisé',
      figure: formatHours(report.totalSeconds),
      note: `${new Intl.NumberFormat(getLocaleTag()).format(report.totalSeconds)} ${translate('secondes exactes')}`,
    },
    { label: 'Projets accompagnés', figure: twoDigits(report.projects.length), note: translate('sur la période') },
    { label: 'Contributions enregistrées', figure: twoDigits(report.entryCount), note: translate('pauses exclues') },
  ];

  return (
    <>
      <div className="stats-grid">
        {figures.map(({ label, figure, note }) => (
          <article key={label} className="stat-card">
            <div>
              <span>{translate(label)}</span>
            </div>
            <strong>{figure}</strong>
            <small>{note}</small>
          </article>
        ))}
      </div>

      {report.activeTimers > 0 && (
        <p className="notice">
          {report.activeTimers}{' '}
          {translate('chronomètre(s) encore actif(s). Leurs temps seront inclus après finalisation.')}
        </p>
      )}

      <div className="two-column">
        <section className="panel padded">
          <div className="section-heading">
            <h2>
              <Icon name="projects" size={18} />
              {translate('Le temps par projet')}
            </h2>
          </div>
          <ProjectBreakdown report={report} />
        </section>
        <section className="panel padded">
          <div className="section-heading">
            <h2>
              <Icon name="team" size={18} />
              {translate(admin ? 'L’équipe ce mois-ci' : 'Ma contribution')}
            </h2>
          </div>
          <ul className="member-totals">
            {report.members.map((member) => (
              <li key={member.id}>
                <Avatar name={member.name} small />
                <span>{member.name}</span>
                <strong>{formatHours(member.seconds)}</strong>
              </li>
            ))}
          </ul>
        </section>
      </div>

      <section className="panel padded">
        <div className="section-heading">
          <h2>{translate('Le travail effectué')}</h2>
          <span className="quiet">{translate('Comptes rendus validés & notes partagées')}</span>
        </div>
        {report.summaries.length === 0 && report.notes.length === 0 ? (
          <p className="quiet">
            {translate(
              'Les notes partagées et les comptes rendus validés apparaîtront ici. Les temps peuvent être exportés dès maintenant.',
            )}
          </p>
        ) : (
          <div className="report-notes">
            {report.summaries.map((summary) => (
              <article key={summary.id}>
                <p className="eyebrow">
                  {nameOf(summary.memberId)} {translate('· COMPTE RENDU VALIDÉ')}
                </p>
                <p className="prose">{summary.text}</p>
              </article>
            ))}
            {report.notes.map((note) => (
              <article key={note.id}>
                <p className="quiet">
                  {note.workDate}
                  {' · '}
                  {nameOf(note.memberId)}
                </p>
                <p className="prose">{note.text}</p>
              </article>
            ))}
          </div>
        )}
      </section>

      <section className="panel">
        <div className="section-heading padded-heading">
          <h2>{translate('Les temps du mois')}</h2>
          <span className="quiet">
            {report.entryCount} {translate('entrée(s)')}
          </span>
        </div>
        {preview.length > 0 ? (
          <TimeTable entries={preview} timezone={report.timezone} withMember={admin} />
        ) : (
          <EmptyState
            title={translate('Le mois est encore ouvert')}
            detail={translate('Les temps finalisés apparaîtront dans ce rapport.')}
          />
        )}
        {report.entryCount > PREVIEW_SIZE && (
          <p className="micro padded">
            {translate('Aperçu limité aux 100 premières entrées. Les exports contiennent l’ensemble de la sélection.')}
          </p>
        )}
      </section>
    </>
  );
}
