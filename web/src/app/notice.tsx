// The current notice: an error stays until closed or replaced, a success
// vanishes by itself (the root's timer). Its text is translated again when
// drawn, so a French dictionary key shows in the chosen language.
import { translate } from '../foundation/i18n';
import { Icon } from '../foundation/icons';
import type { Notice } from './controller';

export function NoticeBanner({ notice, dismiss }: { notice: Notice | null; dismiss: () => void }) {
  if (!notice) return null;
  return (
    <div className={notice.error ? 'notice error' : 'notice success'} role={notice.error ? 'alert' : 'status'}>
      <span>{translate(notice.text)}</span>
      <button type="button" className="icon-button" aria-label={translate('Fermer la notification')} onClick={dismiss}>
        <Icon name="close" size={16} />
      </button>
    </div>
  );
}
