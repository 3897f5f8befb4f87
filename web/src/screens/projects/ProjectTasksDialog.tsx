// The tasks of one project as they were when the dialog opened. Every change
// closes the dialog; the reload refreshes the cards, and reopening shows the
// new list.
import { type FormEvent } from 'react';
import { useDialogPending, type Actions } from '../../foundation/actions';
import { Badge, formText, readForm } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';
import { Icon } from '../../foundation/icons';
import type { Project, Task } from '../../foundation/records';
import { addTask, toggleTask } from './requests';

export interface ProjectTasksDialogProps {
  project: Project;
  actions: Actions;
}

export function ProjectTasksDialog({ project, actions }: ProjectTasksDialogProps) {
  const pending = useDialogPending();
  const toggle = async (task: Task) => {
    if (await actions.act(() => toggleTask(task), 'Tâche mise à jour.')) actions.close();
  };

  const add = async (event: FormEvent<HTMLFormElement>) => {
    const name = formText(readForm(event), 'name');
    if (await actions.act(() => addTask(project, name), 'Tâche créée.')) actions.close();
  };

  return (
    <div>
      <p className="quiet">{translate('Les tâches sont facultatives et appartiennent à ce projet.')}</p>
      <div className="task-list">
        {project.tasks.map((task) => (
          <div className="task-row" key={task.id}>
            <span>{task.name}</span>
            <Badge>{task.archived ? translate('Archivée') : translate('Active')}</Badge>
            <button type="button" className="text-button" disabled={pending} onClick={() => void toggle(task)}>
              {task.archived ? translate('Réactiver') : translate('Archiver')}
            </button>
          </div>
        ))}
      </div>
      <form className="input-action" onSubmit={add}>
        <input
          name="name"
          required
          maxLength={200}
          aria-label={translate('Nom de la nouvelle tâche')}
          placeholder={translate('Nouvelle tâche')}
          disabled={project.archived}
        />
        <button type="submit" className="button primary" disabled={project.archived || pending}>
          <Icon name="plus" />
          {translate('Ajouter')}
        </button>
      </form>
    </div>
  );
}
