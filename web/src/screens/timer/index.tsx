// The member's one control of the running timer, full size on the dashboard
// and compact in the mini timer, and the live clock it shows.
import { useState } from 'react';
import type { Actions } from '../../foundation/actions';
import { apiCall } from '../../foundation/api';
import { getSyncStatus, isDesktop } from '../../foundation/bridge';
import { ElapsedClock } from '../../foundation/elapsed';
import { translate } from '../../foundation/i18n';
import { Icon } from '../../foundation/icons';
import type { Project, TimeEntry } from '../../foundation/records';

// The live clock is shared with the timer bar and the tables of entries.
export { ElapsedClock, timerElapsedSeconds } from '../../foundation/elapsed';

type TimerAction = 'start' | 'pause' | 'resume' | 'stop';

export interface TimerPanelProps {
  /** The first reload has answered: until then `projects` is not the member's list. */
  loaded: boolean;
  projects: Project[];
  timer: TimeEntry | null;
  offset: number;
  actions: Actions;
  compact?: boolean;
  offline?: boolean;
}

const activeProjects = (projects: Project[]) => projects.filter((project) => !project.archived);
const activeTasks = (project: Project | undefined) => (project ? project.tasks.filter((task) => !task.archived) : []);

function headline(timer: TimeEntry | null): string {
  if (!timer) return translate('Un projet, un peu de temps');
  return timer.state === 'paused' ? translate('Chronomètre en pause') : translate('Vous êtes en train de travailler');
}

function syncText(): string {
  if (!isDesktop) return translate('Synchronisé avec votre équipe');
  const sync = getSyncStatus();
  if (sync.local) return translate('Stockage personnel sur cet ordinateur');
  if (sync.pending > 0) return translate('En attente d’envoi');
  return translate('Synchronisé avec votre équipe');
}

export function TimerPanel({
  loaded,
  projects,
  timer,
  offset,
  actions,
  compact = false,
  offline = false,
}: TimerPanelProps) {
  const [projectId, setProjectId] = useState('');
  const [taskId, setTaskId] = useState('');
  const [description, setDescription] = useState('');

  const active = activeProjects(projects);
  const selected = active.find((project) => project.id === projectId);
  const tasks = activeTasks(selected);

  // The selection follows the list: a project that is gone or archived gives
  // way to the first active one, and a task that is no longer active is
  // cleared. This is adjusted while drawing, so no frame shows a stale choice.
  if (!selected) {
    const first = active[0]?.id ?? '';
    if (projectId !== first) setProjectId(first);
    if (taskId !== '') setTaskId('');
  } else if (taskId !== '' && !tasks.some((task) => task.id === taskId)) {
    setTaskId('');
  }

  const busy = actions.pending || offline;
  const running = timer?.state === 'running';

  const run = async (action: TimerAction) => {
    let body: Record<string, unknown>;
    if (action === 'start') {
      // Only a task that is active in the chosen project is sent: a reload
      // may have archived the one still selected.
      const task = tasks.some((candidate) => candidate.id === taskId) ? taskId : null;
      body = { projectId, taskId: task, description: compact ? '' : description };
    } else {
      body = { version: timer?.version };
    }
    const done = await actions.act(
      () => apiCall(`/timer/${action}`, 'POST', body),
      action === 'stop' ? 'Temps enregistré.' : undefined,
    );
    if (done && action === 'stop') setDescription('');
  };

  const classes = ['timer-panel', compact && 'compact', running && 'is-running'].filter(Boolean).join(' ');
  const fieldId = (name: string) => (compact ? `quick-${name}` : `timer-${name}`);

  return (
    <section className={classes} aria-label={translate('Chronomètre')}>
      <div className="timer-topline">
        <span className="eyebrow">
          <span className={running ? 'status-dot pulse' : 'status-dot'} />
          {headline(timer)}
        </span>
        {!compact && <span className="quiet">{syncText()}</span>}
      </div>

      {timer ? (
        <div>
          <div className="timer-project">
            <span className="project-dot" style={{ background: timer.projectColor }} />
            <strong>{timer.projectName}</strong>
            {timer.taskName ? (
              <>
                {' / '}
                <span className="quiet">{timer.taskName}</span>
              </>
            ) : null}
          </div>
          {timer.description ? <p className="timer-description">{timer.description}</p> : null}
        </div>
      ) : (
        <div className="timer-fields">
          <label className="visually-hidden" htmlFor={fieldId('project')}>
            {translate('Projet à chronométrer')}
          </label>
          <select
            id={fieldId('project')}
            value={selected ? projectId : ''}
            disabled={busy || !loaded || active.length === 0}
            onChange={(event) => {
              setProjectId(event.target.value);
              setTaskId('');
            }}
          >
            <option value="" disabled>
              {!loaded
                ? translate('Chargement des projets…')
                : active.length === 0
                  ? translate('Aucun projet disponible')
                  : translate('Choisir un projet')}
            </option>
            {active.map((project) => (
              <option key={project.id} value={project.id}>
                {project.name}
              </option>
            ))}
          </select>
          {tasks.length > 0 && (
            <>
              <label className="visually-hidden" htmlFor={fieldId('task')}>
                {translate('Tâche facultative')}
              </label>
              <select
                id={fieldId('task')}
                value={tasks.some((task) => task.id === taskId) ? taskId : ''}
                disabled={busy}
                onChange={(event) => setTaskId(event.target.value)}
              >
                <option value="">{translate('Sans tâche')}</option>
                {tasks.map((task) => (
                  <option key={task.id} value={task.id}>
                    {task.name}
                  </option>
                ))}
              </select>
            </>
          )}
          {!compact && (
            <input
              type="text"
              aria-label={translate('Description du travail')}
              placeholder={translate('Sur quoi allez-vous travailler ?')}
              maxLength={2000}
              value={description}
              disabled={busy}
              onChange={(event) => setDescription(event.target.value)}
            />
          )}
        </div>
      )}

      <div className="timer-bottom">
        <div className="timer-count" role="timer" aria-label={translate('Temps écoulé')} aria-live="off">
          <ElapsedClock timer={timer} offset={offset} />
        </div>
        <div className="timer-controls">
          {timer ? (
            <>
              <button
                type="button"
                className="button secondary"
                disabled={busy}
                onClick={() => void run(timer.state === 'paused' ? 'resume' : 'pause')}
              >
                <Icon name={timer.state === 'paused' ? 'play' : 'pause'} size={compact ? 16 : 18} />
                {compact ? (
                  <span className="visually-hidden">
                    {timer.state === 'paused' ? translate('Reprendre') : translate('Pause')}
                  </span>
                ) : timer.state === 'paused' ? (
                  translate('Reprendre')
                ) : (
                  translate('Pause')
                )}
              </button>
              <button type="button" className="button primary" disabled={busy} onClick={() => void run('stop')}>
                <Icon name="stop" size={compact ? 16 : 18} />
                {compact ? (
                  <span className="visually-hidden">{translate('Arrêter et enregistrer')}</span>
                ) : (
                  translate('Terminer')
                )}
              </button>
            </>
          ) : (
            <button
              type="button"
              className="button primary start-button"
              disabled={!loaded || !selected || busy}
              onClick={() => void run('start')}
            >
              <Icon name="play" size={compact ? 16 : 18} />
              {translate('Démarrer')}
            </button>
          )}
        </div>
      </div>

      {compact && !timer && <p className="micro">{translate('Choisissez un projet Corvalen pour démarrer.')}</p>}
    </section>
  );
}
