// The projects page: the projects the member can see as cards, with this
// month's own time, the active tasks and the assigned members. Managers and
// administrators create and edit projects and manage their tasks; contributors
// only look.
import { useState } from 'react';
import type { Actions, ProjectsScreenProps } from '../../foundation/actions';
import { Avatar, EmptyState, formatHours, PageHeading } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';
import { Icon } from '../../foundation/icons';
import type { Member, Project, Session } from '../../foundation/records';
import { emptyTitle, managesProjects, memberName, projectSeconds, visibleProjects } from './figures';
import { ProjectForm } from './ProjectForm';
import { ProjectTasksDialog } from './ProjectTasksDialog';

export { ProjectForm } from './ProjectForm';
export { ProjectTasksDialog } from './ProjectTasksDialog';

const AVATARS_SHOWN = 4;

export function ProjectsScreen({ session, projects, members, loaded, actions, totals }: ProjectsScreenProps) {
  const [search, setSearch] = useState('');
  const [archived, setArchived] = useState(false);
  const manages = managesProjects(session);
  const shown = visibleProjects(projects, search, archived);

  const openNew = () => actions.open(translate('Nouveau projet'), <ProjectForm members={members} actions={actions} />);

  return (
    <>
      <PageHeading
        eyebrow={translate('UN CADRE POUR CHAQUE MINUTE')}
        title={translate('Vos projets')}
        lead={translate('Les espaces où le travail prend forme.')}
      >
        {manages && (
          // The form lists the members to assign: it waits for them.
          <button type="button" className="button primary" disabled={!loaded} onClick={openNew}>
            <Icon name="plus" />
            {translate('Nouveau projet')}
          </button>
        )}
      </PageHeading>

      <div className="toolbar">
        <div className="segmented">
          <button
            type="button"
            className={archived ? '' : 'selected'}
            aria-pressed={!archived}
            onClick={() => setArchived(false)}
          >
            {translate('Actifs')}
          </button>
          <button
            type="button"
            className={archived ? 'selected' : ''}
            aria-pressed={archived}
            onClick={() => setArchived(true)}
          >
            {translate('Archivés')}
          </button>
        </div>
        <input
          type="search"
          className="search-input"
          aria-label={translate('Rechercher un projet')}
          placeholder={translate('Rechercher un projet…')}
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
      </div>

      {!loaded ? (
        <section className="panel">
          <p className="loading">{translate('Chargement des projets…')}</p>
        </section>
      ) : shown.length > 0 ? (
        <div className="project-grid">
          {shown.map((project) => (
            <ProjectCard
              key={project.id}
              project={project}
              session={session}
              members={members}
              seconds={projectSeconds(project, totals)}
              manages={manages}
              actions={actions}
            />
          ))}
        </div>
      ) : (
        <EmptyState
          title={emptyTitle(search, archived)}
          detail={
            manages
              ? translate('Créez un projet et affectez les membres qui y participent.')
              : translate('Votre responsable vous affectera vos premiers projets.')
          }
        />
      )}
    </>
  );
}

interface ProjectCardProps {
  project: Project;
  session: Session;
  members: Member[];
  seconds: number;
  manages: boolean;
  actions: Actions;
}

function ProjectCard({ project, session, members, seconds, manages, actions }: ProjectCardProps) {
  const activeTasks = project.tasks.filter((task) => !task.archived).length;
  return (
    <article className="project-card">
      <div className="project-card-top">
        {/* The colour with the alpha byte 16: a pale tint behind the icon. */}
        <span className="project-tile" style={{ color: project.color, background: `${project.color}16` }}>
          <Icon name="projects" size={24} />
        </span>
        {manages && (
          <button
            type="button"
            className="icon-button"
            aria-label={translate('Modifier {0}', project.name)}
            onClick={() =>
              actions.open(
                translate('Modifier le projet'),
                <ProjectForm project={project} members={members} actions={actions} />,
              )
            }
          >
            <Icon name="edit" size={18} />
          </button>
        )}
      </div>
      <h2>{project.name}</h2>
      <p className="project-description quiet">
        {project.description === '' ? translate('Un espace pour avancer ensemble.') : project.description}
      </p>
      <div className="project-meta">
        <span>
          <strong>{formatHours(seconds)}</strong> {translate('ce mois')}
        </span>
        <span>
          {activeTasks} {translate('tâche(s)')}
        </span>
      </div>
      <div className="project-card-footer">
        <div className="avatar-group">
          {project.memberIds.slice(0, AVATARS_SHOWN).map((id, index) => (
            <Avatar key={`${id}-${index}`} name={memberName(id, members, session)} small />
          ))}
          <span className="quiet">
            {project.memberIds.length} {translate('membre(s)')}
          </span>
        </div>
        {manages && (
          <button
            type="button"
            className="text-button"
            onClick={() =>
              actions.open(
                translate('Tâches · {0}', project.name),
                <ProjectTasksDialog project={project} actions={actions} />,
              )
            }
          >
            {translate('Tâches')}
            <Icon name="chevron" size={15} />
          </button>
        )}
      </div>
    </article>
  );
}
