// The root's outside effects in a real page: the bridge, the API client, the
// page's clock and timers, its visibility and the browser's picture-in-picture
// window.
import { apiCall, setCsrfToken, watchChanges } from '../foundation/api';
import { setClockOffset } from '../foundation/clock';
import {
  clearSession,
  getConnection,
  getSyncStatus,
  isDesktop,
  onSessionChanged,
  toggleWidget,
} from '../foundation/bridge';
import { getLocaleTag, translate } from '../foundation/i18n';
import { leavePersonal } from './engine';
import type { AppEffects } from './controller';

interface PictureInPictureHost {
  requestWindow(options: { width: number; height: number }): Promise<Window>;
}

function pictureInPictureHost(): PictureInPictureHost | undefined {
  if (typeof window === 'undefined') return undefined;
  return (window as { documentPictureInPicture?: PictureInPictureHost }).documentPictureInPicture;
}

/** Opens the compact timer's window with the page's title, language and style sheets. */
async function openPictureInPicture(): Promise<Window> {
  const host = pictureInPictureHost()!;
  const pip = await host.requestWindow({ width: 380, height: 320 });
  pip.document.title = translate('Corvalen — Chronomètre');
  for (const sheet of document.querySelectorAll<HTMLLinkElement | HTMLStyleElement>('link[rel="stylesheet"], style')) {
    const copy = sheet.cloneNode(true) as HTMLLinkElement | HTMLStyleElement;
    // The new window has no address of its own to resolve a relative one against.
    if (copy instanceof HTMLLinkElement && sheet instanceof HTMLLinkElement) copy.href = sheet.href;
    pip.document.head.append(copy);
  }
  pip.document.documentElement.lang = getLocaleTag().slice(0, 2);
  return pip;
}

export const pageEffects: AppEffects = {
  isDesktop,
  getConnection,
  apiCall: (path, method, body) => apiCall(path, method, body),
  setCsrfToken,
  setClockOffset,
  watchChanges,
  onSessionChanged: (handler) => onSessionChanged(() => handler()),
  toggleWidget,
  leavePersonal,
  clearNativeSession: clearSession,
  getSyncStatus,
  openPictureInPicture: pictureInPictureHost() ? openPictureInPicture : undefined,
  clock: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
  pageVisible: () => document.visibilityState === 'visible',
  onVisibilityChange: (handler) => {
    document.addEventListener('visibilitychange', handler);
    return () => document.removeEventListener('visibilitychange', handler);
  },
};
