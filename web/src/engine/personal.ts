// SEAM — the personal local space answers every request from the personal
// store as the server would for a lone administrator, and transfers its
// entries into a team account. Those rules are built separately; until then
// this file keeps the two entry points with their final signatures:
// - `personalRequest` reads the personal store and answers reads from it;
//   every change is refused;
// - `importPersonal` transfers nothing.
// The router calls `personalRequest` for every request while the window is in
// the personal space; `importPersonal` is exported by the engine.
import { translate } from '../foundation/i18n';
import { readStore } from './store';
import { serverNow, type EngineCore } from './context';
import { buildMonthlyReport } from './report';
import { localView } from './routes';
import type { ApiRequest } from '../foundation/records';

export async function personalRequest(
  core: EngineCore,
  path: string,
  method: string,
  body: unknown,
  idempotencyKey: string | null | undefined,
): Promise<unknown> {
  void idempotencyKey;
  const envelope = await readStore(core, true);
  core.state.lastDocument = envelope.data;
  const document = envelope.data;
  if (!document) throw new Error(translate('Créez votre espace local.'));
  const now = serverNow(core, document);
  if (method === 'GET') return localView(document, path, now, true);
  if (path === '/exports') {
    // The PDF and zip writers are large: loaded on the first export only.
    const { localExport } = await import('./exports');
    const { month, format } = (body ?? {}) as { month?: unknown; format?: unknown };
    return localExport(buildMonthlyReport(document, String(month ?? ''), now), String(format ?? ''));
  }
  throw new Error(translate('Cette fonction est disponible dans un espace d’équipe connecté.'));
}

export async function importPersonal(
  core: EngineCore,
  apiFetch: ApiRequest,
  mapping: Record<string, string>,
): Promise<number> {
  void core;
  void apiFetch;
  void mapping;
  throw new Error('Le transfert de l’espace local n’est pas encore disponible.');
}
