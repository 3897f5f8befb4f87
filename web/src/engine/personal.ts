// The personal local space: while the window serves the personal store, the
// router hands every API request here, and it is answered from the personal
// document as the server would answer it for a lone administrator. Reads go
// through the same local views as a team store's offline answers; every
// change is one compare-and-set write of the personal store (the rules are
// in personal-rules.ts); what needs a team is refused.
import { translate } from '../foundation/i18n';
import { leavePersonal, mutateStore, readStore } from './store';
import { serverNow, type EngineCore } from './context';
import { findPersonalRule, pathSegments, teamOnly, type PersonalCall } from './personal-rules';
import { buildMonthlyReport } from './report';
import { localView } from './routes';

type Body = Record<string, unknown>;

function bodyOf(body: unknown): Body {
  return typeof body === 'object' && body !== null && !Array.isArray(body) ? (body as Body) : {};
}

export async function personalRequest(
  core: EngineCore,
  path: string,
  method: string,
  body: unknown,
  idempotencyKey: string | null | undefined,
): Promise<unknown> {
  const envelope = await readStore(core, true);
  core.state.lastDocument = envelope.data;
  const document = envelope.data;
  if (!document) throw new Error(translate('Créez votre espace local.'));
  if (method === 'GET') return localView(document, path, serverNow(core, document), 'personal');

  const fields = bodyOf(body);
  const bare = `/${pathSegments(path).join('/')}`;
  if (bare === '/auth/logout') {
    // Signing out of the personal space leaves it; its document stays on disk.
    await leavePersonal(core);
    return { ok: true };
  }
  if (bare === '/exports') {
    // Made from the document just read; nothing is written. The language
    // and member filter of a team export mean nothing with one member.
    const report = buildMonthlyReport(document, String(fields.month ?? ''), serverNow(core, document));
    const { localExport } = await import('./exports');
    return localExport(report, String(fields.format ?? '') as Parameters<typeof localExport>[1]);
  }

  const rule = findPersonalRule(method, path);
  if (!rule) throw teamOnly();
  const key = typeof idempotencyKey === 'string' && idempotencyKey !== '' ? idempotencyKey : null;
  return mutateStore(
    core,
    (current) => {
      const call: PersonalCall = {
        body: fields,
        segments: rule.segments,
        idempotencyKey: key,
        now: serverNow(core, current),
        uuid: core.ctx.uuid,
      };
      return rule.apply(current, call);
    },
    true,
    true,
  );
}
