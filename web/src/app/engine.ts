// The app root installs the page's engine into the API client; the engine
// loads on the first request that needs it.
import { installEngine } from '../foundation/bridge';

export function installPageEngine(): void {
  installEngine(() => import('../engine').then((engine) => engine.createPageEngine()));
}
