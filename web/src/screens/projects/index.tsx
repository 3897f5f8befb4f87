// Placeholder of the projects page until its screen lands: the heading only, with
// the props the layout hands to the screen.
import type { ProjectsScreenProps } from '../../foundation/actions';
import { translate } from '../../foundation/i18n';

export function ProjectsScreen(props: ProjectsScreenProps) {
  void props;
  return (
    <div className="page-heading">
      <div>
        <h1>
          {translate('Les projets')}
          <span className="title-dot">.</span>
        </h1>
      </div>
    </div>
  );
}
