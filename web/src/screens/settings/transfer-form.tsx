// The dialog that copies the finished times of the personal space into the
// team account: read the personal space, choose a team project for each
// personal project, transfer.
import { useState } from 'react';
import { useDialogPending, type Actions } from '../../foundation/actions';
import { apiCall } from '../../foundation/api';
import { Field } from '../../foundation/elements';
import { translate } from '../../foundation/i18n';
import type { Project } from '../../foundation/records';
import type { LocalDocument } from '../../engine';
import { readPersonalStore, transferPersonal } from './local-space';

export interface PersonalTransferFormProps {
  /** The team space's projects when the dialog opened. */
  projects: Project[];
  actions: Actions;
}

type Mapping = Record<string, string>;

/**
 * The mapping without the choices that no longer name an active team project
 * (archived or removed since they were chosen): those projects stay behind.
 */
export function activeMapping(mapping: Mapping, teamProjects: Project[]): Mapping {
  const active = new Set(teamProjects.filter((project) => !project.archived).map((project) => project.id));
  const kept: Mapping = {};
  for (const [source, target] of Object.entries(mapping)) {
    if (target !== '' && active.has(target)) kept[source] = target;
  }
  return kept;
}

export function PersonalTransferForm({ projects, actions }: PersonalTransferFormProps) {
  const pending = useDialogPending();
  const [document, setDocument] = useState<LocalDocument | null>(null);
  const [mapping, setMapping] = useState<Mapping>({});
  // The team's projects as last known here: those given when the dialog
  // opened, then the list fetched again at the reading and before each
  // transfer. The dialog's content is made once, so it does not see the
  // page's reloads.
  const [teamProjects, setTeamProjects] = useState<Project[]>(projects);

  const chosen = activeMapping(mapping, teamProjects);
  const targets = teamProjects.filter((project) => !project.archived);

  const read = () =>
    void actions.act(async () => {
      const envelope = await readPersonalStore();
      if (!envelope.data) throw new Error(translate('Aucun espace local à transférer.'));
      // The targets as the server holds them now, not as the page held them
      // when the dialog opened (perhaps before its first reload ended).
      setTeamProjects((await apiCall('/projects')) as Project[]);
      setDocument(envelope.data);
    });

  const transfer = () =>
    void actions
      .act(async () => {
        // A team project archived since it was chosen would refuse the
        // times, or take them into a project nobody works on any more.
        const current = (await apiCall('/projects')) as Project[];
        setTeamProjects(current);
        const kept = activeMapping(mapping, current);
        setMapping(kept);
        // Its times would silently stay behind while the dialog says they
        // went: nothing is sent until the member has seen the choices again.
        if (Object.keys(kept).length < Object.keys(chosen).length) {
          throw new Error(translate('Projet introuvable ou archivé.'));
        }
        const count = await transferPersonal(kept);
        if (count === 0) throw new Error(translate('Aucun temps finalisé dans les projets sélectionnés.'));
      }, 'Temps locaux transférés.')
      .then((ok) => {
        if (ok) actions.close();
      });

  return (
    <div className="stack-form">
      <p>
        {translate(
          'Les temps finalisés de votre espace personnel seront copiés dans votre compte d’équipe. Les originaux restent sur cet ordinateur. Les notes privées ne sont pas transférées.',
        )}
      </p>
      {document === null ? (
        <div>
          <button type="button" className="button secondary" onClick={read}>
            {translate('Lire mon espace local')}
          </button>
        </div>
      ) : (
        <>
          {document.projects.map((project) => (
            <Field key={project.id} label={project.name}>
              <select
                value={chosen[project.id] ?? ''}
                onChange={(event) => {
                  const target = event.currentTarget.value;
                  setMapping((current) => ({ ...current, [project.id]: target }));
                }}
              >
                <option value="">{translate('Ne pas transférer ce projet')}</option>
                {targets.map((target) => (
                  <option key={target.id} value={target.id}>
                    {target.name}
                  </option>
                ))}
              </select>
            </Field>
          ))}
          <p className="micro">
            {translate(
              'Les tâches ne sont pas recréées. Un conflit ou un chevauchement interrompt le transfert ; les temps déjà reçus sont reconnus au prochain essai.',
            )}
          </p>
          <div>
            <button
              type="button"
              className="button primary"
              disabled={Object.keys(chosen).length === 0 || pending}
              onClick={transfer}
            >
              {translate('Transférer les temps sélectionnés')}
            </button>
          </div>
        </>
      )}
    </div>
  );
}
