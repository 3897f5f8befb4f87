// Placeholder of the work page until its screen lands: the heading only, with
// the props the layout hands to the screen.
import type { WorkScreenProps } from '../../foundation/actions';
import { translate } from '../../foundation/i18n';

export function WorkScreen(props: WorkScreenProps) {
  void props;
  return (
    <div className="page-heading">
      <div>
        <h1>
          {translate('Le fil du travail')}
          <span className="title-dot">.</span>
        </h1>
      </div>
    </div>
  );
}
