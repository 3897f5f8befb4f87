// The form that adds a time or corrects a finished one, and the form that
// deletes one with its reason. Both live in the application root's dialog.
import { Fragment, useRef, useState, type FormEvent } from 'react';
import { useDialogPending, type Actions, type TimeEntryFormProps } from '../../foundation/actions';
import { Field, formatClock, FormFooter, formText, readForm } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';
import type { TimeEntry } from '../../foundation/records';
import { useSubmissionKey } from '../../foundation/submission-key';
import { addTime, correctDescription, correctTime, deleteTime } from './api';
import { entryBody, fieldDefaults, wallClockOffset, type EntryMode } from './prefill';
import { displayTimeZone } from '../../foundation/dates';

const MODES: { mode: EntryMode; label: string; correctionOnly: boolean }[] = [
  { mode: 'description', label: 'Description', correctionOnly: true },
  { mode: 'duration', label: 'Durée', correctionOnly: false },
  { mode: 'interval', label: 'Début et fin', correctionOnly: false },
];

export function TimeEntryForm({ projects, session, actions, entry }: TimeEntryFormProps) {
  const correction = entry !== undefined;
  const [mode, setMode] = useState<EntryMode>(correction ? 'description' : 'duration');
  const [projectId, setProjectId] = useState(
    () => entry?.projectId ?? projects.find((project) => !project.archived)?.id ?? '',
  );
  const [taskId, setTaskId] = useState(entry?.taskId ?? '');
  // A resubmission after a failure is the same change, under the same key:
  // the server (or the local engine) records it once.
  const submission = useSubmissionKey();
  const [defaults] = useState(() => fieldDefaults(session, entry));
  // A start the form did not fill in is typed as a clock time of the
  // workspace's zone, for a new time as for a correction of several segments:
  // the offset follows it, season included, until the member types an offset
  // of their own. Prefilled starts are UTC and keep their "+00:00".
  const offsetField = useRef<HTMLInputElement>(null);
  const offsetTyped = useRef(false);
  const followStart = (start: string) => {
    if (defaults.startedAt !== '' || offsetTyped.current || !offsetField.current) return;
    const offset = wallClockOffset(start, displayTimeZone(session.workspace.timezone));
    if (offset !== null) offsetField.current.value = offset;
  };
  // Each showing of a mode starts its fields again, the offset's own included.
  const showMode = (next: EntryMode) => {
    if (next === mode) return;
    offsetTyped.current = false;
    setMode(next);
  };

  const choices = projects.filter((project) => !project.archived || project.id === entry?.projectId);
  const project = projects.find((candidate) => candidate.id === projectId);
  const tasks = (project?.tasks ?? []).filter((task) => !task.archived || task.id === entry?.taskId);

  async function submit(event: FormEvent<HTMLFormElement>) {
    const data = readForm(event);
    const body = entryBody(
      mode,
      {
        description: formText(data, 'description'),
        reason: formText(data, 'reason'),
        projectId,
        taskId,
        duration: formText(data, 'duration'),
        workDate: formText(data, 'workDate'),
        startedAt: formText(data, 'startedAt'),
        endedAt: formText(data, 'endedAt'),
        offset: formText(data, 'offset'),
        allowOverlap: data.get('allowOverlap') !== null,
      },
      entry,
    );
    const done = await actions.act(
      () =>
        submission(body, (key) =>
          !entry
            ? addTime(body, key)
            : mode === 'description'
              ? correctDescription(entry.id, body, key)
              : correctTime(entry.id, body, key),
        ),
      correction ? 'Correction enregistrée.' : 'Temps ajouté.',
    );
    if (done) actions.close();
  }

  return (
    <form className="stack-form" onSubmit={submit}>
      <div className="segmented" role="group">
        {MODES.filter((choice) => correction || !choice.correctionOnly).map((choice) => (
          <button
            key={choice.mode}
            type="button"
            className={choice.mode === mode ? 'selected' : undefined}
            aria-pressed={choice.mode === mode}
            onClick={() => showMode(choice.mode)}
          >
            {translate(choice.label)}
          </button>
        ))}
      </div>

      {correction && mode !== 'description' && (
        <p className="notice">
          {translate(
            'La correction remplacera les segments d’origine par cette saisie. L’ancienne valeur restera dans le journal des corrections.',
          )}
        </p>
      )}

      {mode !== 'description' && (
        <>
          <Field label={translate('Projet')}>
            <select
              name="projectId"
              required
              value={projectId}
              onChange={(event) => {
                setProjectId(event.target.value);
                setTaskId('');
              }}
            >
              <option value="" disabled>
                {translate('Choisir un projet')}
              </option>
              {choices.map((choice) => (
                <option key={choice.id} value={choice.id}>
                  {choice.name}
                </option>
              ))}
            </select>
          </Field>
          {(project?.tasks.length ?? 0) > 0 && (
            <Field label={translate('Tâche facultative')}>
              <select name="taskId" value={taskId} onChange={(event) => setTaskId(event.target.value)}>
                <option value="">{translate('Sans tâche')}</option>
                {tasks.map((task) => (
                  <option key={task.id} value={task.id}>
                    {task.name}
                  </option>
                ))}
              </select>
            </Field>
          )}
          {/* Keyed by the mode: each time a mode is shown its fields start from their defaults. */}
          {mode === 'duration' ? (
            <div key="duration" className="form-grid">
              <Field label={translate('Date de travail')} hint={session.workspace.timezone}>
                <input name="workDate" type="date" required defaultValue={defaults.workDate} />
              </Field>
              <Field label={translate('Durée')} hint={translate('Exemples : 1h30, 90 min, 1,5 h')}>
                <input
                  name="duration"
                  type="text"
                  required
                  maxLength={60}
                  placeholder="1h30"
                  defaultValue={defaults.duration}
                />
              </Field>
            </div>
          ) : (
            <Fragment key="interval">
              <div className="form-grid">
                <Field label={translate('Début')}>
                  <input
                    name="startedAt"
                    type="datetime-local"
                    required
                    defaultValue={defaults.startedAt}
                    onChange={(event) => followStart(event.currentTarget.value)}
                  />
                </Field>
                <Field label={translate('Fin')}>
                  <input name="endedAt" type="datetime-local" required defaultValue={defaults.endedAt} />
                </Field>
              </div>
              <Field
                label={translate('Décalage UTC de ces horaires')}
                hint={translate(
                  'Exemples : +01:00 (Paris en hiver), +02:00 (Paris en été). Les rapports utilisent le fuseau de l’équipe.',
                )}
              >
                <input
                  ref={offsetField}
                  name="offset"
                  type="text"
                  required
                  pattern="[+-][0-9]{2}:[0-9]{2}"
                  defaultValue={defaults.offset}
                  onInput={() => {
                    offsetTyped.current = true;
                  }}
                />
              </Field>
              <label className="check-row">
                <input name="allowOverlap" type="checkbox" />
                <span>{translate('Je confirme un éventuel chevauchement avec un autre temps.')}</span>
              </label>
            </Fragment>
          )}
        </>
      )}

      <Field label={translate('Description du travail')}>
        <textarea
          name="description"
          rows={3}
          maxLength={2000}
          placeholder={translate('Ce que vous avez fait, en quelques mots…')}
          defaultValue={defaults.description}
        />
      </Field>
      {correction && (
        <Field label={translate('Motif de la correction')}>
          <input
            name="reason"
            type="text"
            required
            minLength={5}
            maxLength={2000}
            placeholder={translate('Pourquoi ce temps doit-il être corrigé ?')}
          />
        </Field>
      )}

      <FormFooter
        close={actions.close}
        submit={translate(correction ? 'Enregistrer la correction' : 'Ajouter ce temps')}
      />
    </form>
  );
}

export function DeleteTimeEntryForm({ entry, actions }: { entry: TimeEntry; actions: Actions }) {
  const pending = useDialogPending();

  async function submit(event: FormEvent<HTMLFormElement>) {
    const reason = formText(readForm(event), 'reason');
    if (await actions.act(() => deleteTime(entry, reason), 'Temps supprimé des rapports.')) actions.close();
  }

  return (
    <form className="stack-form" onSubmit={submit}>
      <p>
        {translate('Retirer les ')}
        <strong>{formatClock(entry.seconds)}</strong> {translate('de « ')}
        {entry.projectName} {translate('» des rapports ? L’opération sera consignée dans le journal des corrections.')}
      </p>
      <Field label={translate('Motif')}>
        <input name="reason" type="text" required minLength={5} maxLength={2000} autoFocus />
      </Field>
      <div className="form-footer">
        <button type="button" className="button secondary" onClick={actions.close}>
          {translate('Conserver')}
        </button>
        <button type="submit" className="button danger" disabled={pending}>
          {translate('Supprimer ce temps')}
        </button>
      </div>
    </form>
  );
}
