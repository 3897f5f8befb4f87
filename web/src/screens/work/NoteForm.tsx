// Writes a new work note about a project, or reviews one: its text and
// whether it is shared in the team's reports. Project and date are chosen
// once, when the note is created.
import { useState, type FormEvent } from 'react';
import type { Actions } from '../../foundation/actions';
import { Field, FormFooter, formText, readForm } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';
import type { Note, Project, Session } from '../../foundation/records';
import { createNote, updateNote } from './requests';
import { activeProjects, workspaceToday } from './thread';

export interface NoteFormProps {
  /** The note to review; absent for a new note. */
  note?: Note;
  projects: Project[];
  session: Session;
  actions: Actions;
}

export function NoteForm({ note, projects, session, actions }: NoteFormProps) {
  // Read once, when the form opens.
  const [today] = useState(() => workspaceToday(session.workspace.timezone));

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    const data = readForm(event);
    const text = formText(data, 'text');
    const shared = data.get('shared') !== null;
    const done = note
      ? await actions.act(() => updateNote(note, { text, shared }), 'Note enregistrée.')
      : await actions.act(
          () =>
            createNote({ text, shared, projectId: formText(data, 'projectId'), workDate: formText(data, 'workDate') }),
          'Note enregistrée.',
        );
    if (done) actions.close();
  };

  return (
    <form className="stack-form" onSubmit={submit}>
      {!note && (
        <div className="form-grid">
          <Field label={translate('Projet')}>
            <select name="projectId" required>
              {activeProjects(projects).map((project) => (
                <option key={project.id} value={project.id}>
                  {project.name}
                </option>
              ))}
            </select>
          </Field>
          <Field label={translate('Date')}>
            <input type="date" name="workDate" required defaultValue={today} />
          </Field>
        </div>
      )}
      <Field label={translate('Le travail effectué')}>
        <textarea
          autoFocus
          name="text"
          rows={7}
          maxLength={8000}
          required
          placeholder={translate('Ce qui a avancé, ce qui a été livré, les prochaines étapes…')}
          defaultValue={note?.text ?? ''}
        />
      </Field>
      <label className="check-row">
        <input type="checkbox" name="shared" defaultChecked={note?.shared ?? false} />
        <span>{translate('Partager cette note dans les rapports de l’équipe')}</span>
      </label>
      <p className="micro">
        {translate(
          'Une note privée reste visible uniquement par vous et les assistants auxquels vous donnez ce droit.',
        )}
      </p>
      <FormFooter close={actions.close} submit={translate('Enregistrer')} />
    </form>
  );
}
