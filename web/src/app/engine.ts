// The app root installs the page's engine into the API client; the engine
// loads on the first request that needs it.
import { installEngine } from '../foundation/bridge';

const loadPageEngine = () => import('../engine').then((engine) => engine.pageEngine());

export function installPageEngine(): void {
  installEngine(loadPageEngine);
}

/** Back to the team space in this window's engine (the personal store stays on disk). */
export async function leavePersonal(): Promise<void> {
  await (await loadPageEngine()).leavePersonal();
}
