// Creates a project, or edits one: name, description, colour, the assigned
// members and, when editing, the archive flag.
import { useState, type FormEvent } from 'react';
import { useDialogData, type Actions } from '../../foundation/actions';
import { Avatar, Field, FormFooter, formText, readForm } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';
import type { Member, Project } from '../../foundation/records';
import { assignableMembers } from './figures';
import { createProject, updateProject } from './requests';

const NEW_PROJECT_COLOR = '#087f75';

export interface ProjectFormProps {
  /** The project to edit; absent to create one. */
  project?: Project;
  /** The workspace's members when the form opened; inside the root's dialog, its current list. */
  members: Member[];
  actions: Actions;
}

export function ProjectForm({ project, members: opened, actions }: ProjectFormProps) {
  // A member added or disabled while the form is open is offered as such.
  const members = useDialogData(opened, (data) => data.members);
  // Ids in the order they were ticked; unticking removes one.
  const [assigned, setAssigned] = useState<string[]>(() => [...(project?.memberIds ?? [])]);

  const toggle = (id: string, ticked: boolean) =>
    setAssigned((ids) => (ticked ? (ids.includes(id) ? ids : [...ids, id]) : ids.filter((other) => other !== id)));

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    const data = readForm(event);
    const fields = {
      name: formText(data, 'name'),
      description: formText(data, 'description'),
      color: formText(data, 'color'),
      memberIds: assigned,
    };
    const done = project
      ? await actions.act(
          () =>
            updateProject(project, { ...fields, archived: data.get('archived') !== null, version: project.version }),
          'Projet mis à jour.',
        )
      : await actions.act(() => createProject(fields), 'Projet créé.');
    if (done) actions.close();
  };

  return (
    <form className="stack-form" onSubmit={submit}>
      <Field label={translate('Nom du projet')}>
        <input name="name" required maxLength={200} defaultValue={project?.name ?? ''} autoFocus />
      </Field>
      <Field label={translate('Description')}>
        <textarea name="description" rows={3} maxLength={2000} defaultValue={project?.description ?? ''} />
      </Field>
      <Field label={translate('Couleur')}>
        <input type="color" name="color" defaultValue={project?.color ?? NEW_PROJECT_COLOR} />
      </Field>
      <div className="field">
        <span>{translate('Membres affectés')}</span>
        <div className="checklist">
          {assignableMembers(members, assigned).map((member) => (
            <label className="check-row" key={member.id}>
              <input
                type="checkbox"
                checked={assigned.includes(member.id)}
                onChange={(event) => toggle(member.id, event.target.checked)}
              />
              <Avatar name={member.name} small />
              <span>{member.enabled ? member.name : member.name + translate(' (désactivé)')}</span>
            </label>
          ))}
        </div>
      </div>
      {project && (
        <label className="check-row">
          <input type="checkbox" name="archived" defaultChecked={project.archived} />
          <span>{translate('Archiver ce projet')}</span>
        </label>
      )}
      <FormFooter close={actions.close} submit={translate('Enregistrer')} />
    </form>
  );
}
