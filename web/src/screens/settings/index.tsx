// Placeholder of the settings page until its screen lands: the heading only, with
// the props the layout hands to the screen.
import type { SettingsScreenProps } from '../../foundation/actions';
import { translate } from '../../foundation/i18n';

export function SettingsScreen(props: SettingsScreenProps) {
  void props;
  return (
    <div className="page-heading">
      <div>
        <h1>
          {translate('Paramètres')}
          <span className="title-dot">.</span>
        </h1>
      </div>
    </div>
  );
}
