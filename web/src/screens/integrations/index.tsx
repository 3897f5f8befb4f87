// Placeholder of the integrations page until its screen lands: the heading only, with
// the props the layout hands to the screen.
import type { IntegrationsScreenProps } from '../../foundation/actions';
import { translate } from '../../foundation/i18n';

export function IntegrationsScreen(props: IntegrationsScreenProps) {
  void props;
  return (
    <div className="page-heading">
      <div>
        <h1>
          {translate('Les connexions')}
          <span className="title-dot">.</span>
        </h1>
      </div>
    </div>
  );
}
