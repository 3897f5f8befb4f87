// The native side's `api_request` as a test plays it over real HTTP: the page
// never sees the session token; this keeps it, sends it as a bearer header,
// takes it out of sign-in answers and forgets it on a 401. Failures to reach
// or read the server reject with the native French texts, without a status.
// Also a TCP proxy in front of a server, so that "the server is away" is a
// real refused connection while the server behind it keeps its state.
import net from 'node:net';
import { afterAll, beforeAll, vi } from 'vitest';
import type { EngineContext } from '../../engine';
import type { ApiRequest } from '../../foundation/records';
import type { FakeNativeStore } from './fake-native';

export const NATIVE_TEXTS = {
  unreachable: 'Serveur injoignable. Vérifiez votre connexion et l’adresse du serveur.',
  interrupted: 'La réponse du serveur a été interrompue.',
  unreadable: 'Le serveur a renvoyé une réponse illisible.',
};

interface ApiRequestArgs {
  path: string;
  method: string;
  body: string | null;
  idempotencyKey: string;
}

/** Installs `api_request` on the fake store, forwarding to `origin()`. */
export function installApiRequest(store: FakeNativeStore, origin: () => string): void {
  store.token = null;
  store.commands.set('api_request', async (raw) => {
    const { path, method, body, idempotencyKey } = raw as unknown as ApiRequestArgs;
    const signIn = method === 'POST' && (path === '/api/v1/setup' || path === '/api/v1/auth/login');
    let payload = body;
    if (signIn && payload !== null) payload = JSON.stringify({ ...(JSON.parse(payload) as object), native: true });
    const headers: Record<string, string> = { 'idempotency-key': idempotencyKey };
    if (payload !== null) headers['content-type'] = 'application/json';
    if (store.token !== null) headers.authorization = `Bearer ${store.token}`;
    let response: Response;
    try {
      response = await fetch(origin() + path, { method, headers, body: payload ?? undefined });
    } catch {
      throw NATIVE_TEXTS.unreachable;
    }
    let text: string;
    try {
      text = await response.text();
    } catch {
      throw NATIVE_TEXTS.interrupted;
    }
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      throw NATIVE_TEXTS.unreadable;
    }
    if (signIn && response.status >= 200 && response.status < 300) {
      const session = value as { token: string; member: { id: string } };
      store.token = session.token;
      store.memberId = session.member.id;
      delete (session as { token?: string }).token;
    }
    if (response.status === 401) store.token = null;
    return { status: response.status, body: JSON.stringify(value) };
  });
}

/**
 * The page's own API client, its native side answered by `native()` asked
 * afresh on every call, so that a test or a bench can switch desktops
 * between runs without loading the client again.
 */
export async function pageApiClient(native: () => EngineContext['invoke']): Promise<ApiRequest> {
  (globalThis as { __CORVALEN__?: unknown }).__CORVALEN__ = {
    desktop: true,
    invoke: (command: string, args: Record<string, unknown>) => native()(command, args),
    listen: async () => () => undefined,
  };
  // The bridge reads the shell's flag once, when it loads: load it afresh.
  vi.resetModules();
  return (await import('../../foundation/api')).apiFetch;
}

export interface Proxy {
  readonly origin: string;
  up(): Promise<void>;
  /** Refuses new connections and breaks the open ones. */
  down(): Promise<void>;
}

export async function tcpProxy(targetPort: number): Promise<Proxy> {
  let server: net.Server | null = null;
  let port = 0;
  const sockets = new Set<net.Socket>();
  const track = (socket: net.Socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => socket.destroy());
  };
  const proxy = {
    origin: '',
    async up() {
      const listening = net.createServer((client) => {
        const upstream = net.connect(targetPort, '127.0.0.1');
        track(client);
        track(upstream);
        client.on('close', () => upstream.destroy());
        upstream.on('close', () => client.destroy());
        client.pipe(upstream).pipe(client);
      });
      await new Promise<void>((resolve, reject) => {
        listening.once('error', reject);
        listening.listen(port, '127.0.0.1', () => resolve());
      });
      server = listening;
      port = (listening.address() as net.AddressInfo).port;
      proxy.origin = `http://127.0.0.1:${port}`;
    },
    async down() {
      const closing = server;
      server = null;
      for (const socket of sockets) socket.destroy();
      if (closing) await new Promise<void>((resolve) => closing.close(() => resolve()));
    },
  };
  await proxy.up();
  return proxy;
}

/** Starts the stand-in server of the repository's tests (empty unless `options` seeds it). */
export async function startStandinServer<S>(options: object = {}): Promise<S> {
  const url = new URL('../../../../tests/standin/server.mjs', import.meta.url).href;
  const module = (await import(/* @vite-ignore */ url)) as { startStandin(options?: object): Promise<S> };
  return module.startStandin(options);
}

/**
 * For a whole test file: the stand-in behind a relay that can be taken down,
 * handed to `started` once both run.
 */
export function withStandinBehindProxy<S extends { port: number; close(): Promise<void> }>(
  started: (standin: S, proxy: Proxy) => void,
): void {
  let standin: S | undefined;
  let proxy: Proxy | undefined;
  beforeAll(async () => {
    standin = await startStandinServer<S>();
    proxy = await tcpProxy(standin.port);
    started(standin, proxy);
  });
  afterAll(async () => {
    await proxy?.down();
    await standin?.close();
  });
}
