// The work page, month by month: the member's summary of the month (a
// private draft until approved for the reports, written by hand or drafted by
// an AI provider) and their dated work notes. Everything shown comes from the
// application root's data; the page fetches nothing itself.
//
// Notes and summaries are drawn as plain text (React escapes them) in `prose`
// paragraphs, which keep their line breaks: what an assistant or an AI
// provider wrote is never read as markup.
import { useState } from 'react';
import { useDialogPending, type Actions, type WorkScreenProps } from '../../foundation/actions';
import { Badge, EmptyState, MonthField, PageHeading } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';
import { Icon } from '../../foundation/icons';
import type { Note, Project, Session, Summary } from '../../foundation/records';
import { GenerateSummaryForm } from './GenerateSummaryForm';
import { NoteForm } from './NoteForm';
import { deleteNote } from './requests';
import { SummaryForm } from './SummaryForm';
import { activeProjects, enabledProviders, noteDate, notesOfMonth, summariesOfMonth } from './thread';

export { GenerateSummaryForm } from './GenerateSummaryForm';
export { NoteForm } from './NoteForm';
export { SummaryForm } from './SummaryForm';

export function WorkScreen({
  session,
  notes,
  summaries,
  projects,
  providers,
  loaded,
  actions,
  initialMonth,
}: WorkScreenProps) {
  const [month, setMonth] = useState(initialMonth);
  const monthNotes = notesOfMonth(notes, month);
  const monthSummaries = summariesOfMonth(summaries, month);

  const openNewNote = () =>
    actions.open(
      translate('Nouvelle note de travail'),
      <NoteForm projects={projects} session={session} actions={actions} />,
    );

  return (
    <>
      <PageHeading
        eyebrow={translate('AU-DELÀ DES CHIFFRES')}
        title={translate('Le fil du travail')}
        lead={translate('Gardez une trace de ce qui avance, puis partagez l’essentiel.')}
      >
        <button
          type="button"
          className="button primary"
          disabled={!loaded || activeProjects(projects).length === 0}
          onClick={openNewNote}
        >
          <Icon name="plus" />
          {translate('Ajouter une note')}
        </button>
      </PageHeading>

      <div className="toolbar">
        <MonthField label={translate('Mois')} value={month} onChange={setMonth} />
        <p className="quiet toolbar-end">{translate('Les brouillons restent privés jusqu’à votre validation.')}</p>
      </div>

      <section className="panel padded">
        <div className="section-heading">
          <div>
            <h2>{translate('Le compte rendu du mois')}</h2>
            <p className="quiet">{translate('Rédigez-le vous-même ou partez d’une proposition de votre moteur IA.')}</p>
          </div>
          <div className="button-group">
            <button
              type="button"
              className="button secondary"
              onClick={() =>
                actions.open(translate('Rédiger un compte rendu'), <SummaryForm month={month} actions={actions} />)
              }
            >
              <Icon name="edit" />
              {translate('Rédiger')}
            </button>
            <button
              type="button"
              className="button secondary"
              disabled={!loaded || enabledProviders(providers).length === 0}
              onClick={() =>
                actions.open(
                  translate('Préparer un compte rendu avec l’IA'),
                  <GenerateSummaryForm month={month} providers={providers} actions={actions} />,
                )
              }
            >
              <Icon name="spark" />
              {translate('Préparer avec l’IA')}
            </button>
          </div>
        </div>
        {!loaded ? (
          <p className="quiet">{translate('Chargement des comptes rendus…')}</p>
        ) : monthSummaries.length > 0 ? (
          <div className="summary-grid">
            {monthSummaries.map((summary) => (
              <SummaryCard key={summary.id} summary={summary} actions={actions} />
            ))}
          </div>
        ) : (
          <p className="quiet">
            {translate('Aucun compte rendu pour ce mois. Les rapports de temps restent disponibles.')}
          </p>
        )}
      </section>

      <div className="section-heading">
        <h2>{translate('Vos notes de travail')}</h2>
        {loaded && (
          <span className="quiet">
            {monthNotes.length} {translate('note(s)')}
          </span>
        )}
      </div>
      {!loaded ? (
        <section className="panel">
          <p className="loading">{translate('Chargement des notes…')}</p>
        </section>
      ) : monthNotes.length > 0 ? (
        <div className="notes-grid">
          {monthNotes.map((note) => (
            <NoteCard key={note.id} note={note} projects={projects} session={session} actions={actions} />
          ))}
        </div>
      ) : (
        <section className="panel">
          <EmptyState
            title={translate('Le fil reste à écrire')}
            detail={translate(
              'Notez un résultat, une étape franchie ou faites proposer un brouillon par votre assistant.',
            )}
          />
        </section>
      )}
    </>
  );
}

function SummaryCard({ summary, actions }: { summary: Summary; actions: Actions }) {
  const approved = summary.status === 'approved';
  return (
    <article className="summary-card">
      <div className="section-heading">
        {approved ? (
          <Badge tone="green">{translate('Validé & partagé')}</Badge>
        ) : (
          <Badge tone="yellow">{translate('Brouillon privé')}</Badge>
        )}
        <span className="micro">
          {summary.source === 'ai' ? translate('Proposition IA') : translate('Rédaction manuelle')}
        </span>
      </div>
      <p className="prose">{summary.text}</p>
      <div className="section-heading">
        <span className="micro">
          {summary.entryIds.length > 0
            ? translate('{0} temps source(s)', summary.entryIds.length)
            : translate('Votre texte')}
        </span>
        <button
          type="button"
          className="text-button"
          onClick={() =>
            actions.open(
              translate('Relire le compte rendu'),
              <SummaryForm summary={summary} month={summary.month} actions={actions} />,
            )
          }
        >
          {translate('Relire et valider')}
          <Icon name="arrow" size={16} />
        </button>
      </div>
    </article>
  );
}

interface NoteCardProps {
  note: Note;
  projects: Project[];
  session: Session;
  actions: Actions;
}

function NoteCard({ note, projects, session, actions }: NoteCardProps) {
  return (
    <article className="note-card">
      <div className="section-heading">
        <span className="micro">
          {noteDate(note.workDate)} · {note.projectName || translate('Projet')}
        </span>
        <NoteBadge note={note} />
      </div>
      <p className="prose">{note.text}</p>
      <div className="note-footer">
        <button
          type="button"
          className="text-button"
          onClick={() =>
            actions.open(
              translate('Relire la note'),
              <NoteForm note={note} projects={projects} session={session} actions={actions} />,
            )
          }
        >
          {translate('Relire / partager')}
          <Icon name="arrow" size={15} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label={translate('Supprimer cette note')}
          onClick={() => actions.open(translate('Supprimer une note'), <DeleteNote note={note} actions={actions} />)}
        >
          <Icon name="close" size={16} />
        </button>
      </div>
    </article>
  );
}

function NoteBadge({ note }: { note: Note }) {
  if (note.shared) return <Badge tone="green">{translate('Partagée')}</Badge>;
  if (note.source === 'assistant') return <Badge tone="yellow">{translate('Proposée par un assistant')}</Badge>;
  return <Badge>{translate('Privée')}</Badge>;
}

function DeleteNote({ note, actions }: { note: Note; actions: Actions }) {
  const pending = useDialogPending();
  const remove = async () => {
    if (await actions.act(() => deleteNote(note), 'Note supprimée.')) actions.close();
  };
  return (
    <div className="stack-form">
      <p>{translate('Supprimer définitivement cette note de travail ?')}</p>
      <div className="form-footer">
        <button type="button" className="button secondary" onClick={actions.close}>
          {translate('Conserver')}
        </button>
        <button type="button" className="button danger" disabled={pending} onClick={() => void remove()}>
          {translate('Supprimer')}
        </button>
      </div>
    </div>
  );
}
