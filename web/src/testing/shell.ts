// Test helpers: a fake desktop shell and a fresh load of the page modules,
// since `isDesktop` and the language are read once when the scripts load.
import { vi } from 'vitest';

type Handler = (event: { event: string; payload: unknown }) => void;
type Command = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  desktop: true;
  invoke: ReturnType<typeof vi.fn>;
  listen: ReturnType<typeof vi.fn>;
  emit(event: string, payload?: unknown): void;
  listeners(event: string): number;
}

/**
 * A shell whose commands answer through `commands`; a command missing from
 * it, or one that throws a text, rejects with that bare text like the real one.
 */
export function fakeShell(commands: Record<string, Command> = {}): FakeShell {
  const handlers = new Map<string, Set<Handler>>();
  return {
    desktop: true,
    invoke: vi.fn(async (command: string, args: Record<string, unknown>) => {
      const run = commands[command];
      if (!run) throw `unknown command ${command}`;
      return run(args);
    }),
    listen: vi.fn(async (event: string, handler: Handler) => {
      const set = handlers.get(event) ?? new Set<Handler>();
      handlers.set(event, set);
      // A fresh wrapper per subscription, as a real shell would register it.
      const subscription: Handler = (record) => handler(record);
      set.add(subscription);
      return () => set.delete(subscription);
    }),
    emit(event, payload = null) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler({ event, payload });
    },
    listeners(event) {
      return handlers.get(event)?.size ?? 0;
    },
  };
}

/** Installs (or removes) the shell, sets the stored language and loads the modules anew. */
export async function loadPage(shell: FakeShell | null, language: 'fr' | 'en' | 'de' = 'fr') {
  vi.resetModules();
  const global = globalThis as { __CORVALEN__?: unknown };
  if (shell) global.__CORVALEN__ = shell;
  else delete global.__CORVALEN__;
  globalThis.localStorage?.setItem('corvalen-language', language);
  const bridge = await import('../foundation/bridge');
  const api = await import('../foundation/api');
  const i18n = await import('../foundation/i18n');
  await i18n.dictionaryReady;
  return { bridge, api, i18n };
}
