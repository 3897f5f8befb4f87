// Placeholder of the team page until its screen lands: the heading only, with
// the props the layout hands to the screen.
import type { TeamScreenProps } from '../../foundation/actions';
import { translate } from '../../foundation/i18n';

export function TeamScreen(props: TeamScreenProps) {
  void props;
  return (
    <div className="page-heading">
      <div>
        <h1>
          {translate('L’équipe')}
          <span className="title-dot">.</span>
        </h1>
      </div>
    </div>
  );
}
