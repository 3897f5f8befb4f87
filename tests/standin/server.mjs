// Stand-in for the service's server, for tests only: a real HTTP/1.1 server
// on 127.0.0.1 that answers the JSON API under /api/v1 and its event stream
// the way the client relies on, with test hooks under /__standin/.
//
//   import { startStandin } from './server.mjs';
//   const s = await startStandin();            // {url, port, close(), hooks}
//
//   node tests/standin/server.mjs --port 8080 [--seed] [--host H] [--static web/dist]
//        [--tls-key key.pem --tls-cert cert.pem] [--setup-token T] [--strict-keys]
import http from 'node:http';
import https from 'node:https';
import { createHash, randomBytes, randomUUID, timingSafeEqual } from 'node:crypto';
import { readFileSync, statSync } from 'node:fs';
import { extname, resolve, sep } from 'node:path';
import { pathToFileURL } from 'node:url';
import {
  FIXTURE,
  HttpError,
  MSG,
  createStore,
  findRoute,
  hashToken,
  loadFixture,
  seedRecords,
  sessionView,
} from './api.mjs';

export { FIXTURE };

const COOKIE = 'corvalen_session';
const MAX_BODY = 16 * 1024 * 1024;
const LOG_LIMIT = 5000;

const sleep = (ms) =>
  new Promise((resolve) => {
    setTimeout(resolve, ms);
  });

function jsonBytes(value) {
  return Buffer.from(JSON.stringify(value), 'utf8');
}

/** The environment variable that starts the stand-in with strict keys (any value but "" and "0"). */
export const STRICT_KEYS_ENV = 'CORVALEN_STANDIN_STRICT_KEYS';

/**
 * What a strict server remembers of a request it applied under a key: a hash
 * of its body's values, whatever the order of the keys of its objects.
 */
export function bodyFingerprint(body) {
  const sorted = (value) => {
    if (Array.isArray(value)) return value.map(sorted);
    if (value === null || typeof value !== 'object') return value;
    return Object.fromEntries(
      Object.keys(value)
        .sort()
        .map((key) => [key, sorted(value[key])]),
    );
  };
  return createHash('sha256')
    .update(JSON.stringify(sorted(body)))
    .digest('hex');
}

function strictFromEnvironment() {
  const value = process.env[STRICT_KEYS_ENV];
  return value !== undefined && value !== '' && value !== '0';
}

function sameText(a, b) {
  if (typeof a !== 'string' || typeof b !== 'string') return false;
  const x = Buffer.from(a);
  const y = Buffer.from(b);
  return x.length === y.length && timingSafeEqual(x, y);
}

const STATIC_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.ttf': 'font/ttf',
  '.woff2': 'font/woff2',
  '.json': 'application/json; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
};

// A file of the static folder (the web client's build, for browser tests),
// never one outside it.
function staticFile(root, pathname) {
  let name;
  try {
    name = decodeURIComponent(pathname === '/' ? '/index.html' : pathname);
  } catch {
    return null;
  }
  const full = resolve(root, `.${name}`);
  if (!full.startsWith(root + sep)) return null;
  try {
    if (!statSync(full).isFile()) return null;
  } catch {
    return null;
  }
  return {
    status: 200,
    headers: { 'content-type': STATIC_TYPES[extname(full)] ?? 'application/octet-stream' },
    body: readFileSync(full),
  };
}

function parseCookies(header) {
  const out = {};
  for (const part of String(header ?? '').split(';')) {
    const i = part.indexOf('=');
    if (i > 0) out[part.slice(0, i).trim()] = part.slice(i + 1).trim();
  }
  return out;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(new HttpError(413, 'Requête trop volumineuse.'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// A chunk of a fault rule: a text, or {text, pauseMs} to wait before it.
function chunkOf(item) {
  return typeof item === 'string'
    ? { text: item, pauseMs: 0 }
    : { text: String(item?.text ?? ''), pauseMs: Number(item?.pauseMs ?? 0) };
}

function looksLikeJson(text) {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

function waitDrain(res) {
  return new Promise((resolve) => {
    const done = () => {
      res.off('drain', done);
      res.off('close', done);
      resolve();
    };
    res.once('drain', done);
    res.once('close', done);
  });
}

// Sends the head, then the given part of the body, then breaks the connection.
function cutAfter(res, part) {
  if (part.length > 0) {
    res.write(part, () => res.destroy());
  } else {
    res.flushHeaders();
    setTimeout(() => res.destroy(), 10);
  }
}

export async function startStandin(options = {}) {
  const { port = 0, host = '127.0.0.1', tls, pingMs = 15000 } = options;
  const staticRoot = options.staticDir ? resolve(options.staticDir) : null;
  let setupToken = options.setupToken ?? 'standin-setup-token';
  // Strict keys: a key that comes back with another body than the one it was
  // applied with is refused (422), as servers that follow the common
  // Idempotency-Key practice do, instead of answered as a replay.
  let strictKeys = options.strictKeys ?? strictFromEnvironment();
  let store = createStore({ setupToken });
  const clock = { fixed: null, offset: 0 };
  let faults = [];
  let log = [];
  const files = new Map();
  const streams = new Set();

  const now = () => clock.fixed ?? Math.floor(Date.now() / 1000) + clock.offset;

  // ------------------------------------------------------------ sessions

  function closeStreams(predicate) {
    for (const client of [...streams]) {
      if (predicate(client)) {
        streams.delete(client);
        clearInterval(client.ping);
        client.res.end();
      }
    }
  }

  function dropSessions(predicate) {
    let count = 0;
    for (const [key, session] of store.sessions) {
      if (predicate(session)) {
        store.sessions.delete(key);
        count += 1;
        closeStreams((c) => c.session === session);
      }
    }
    return count;
  }

  function newSession(member, native) {
    const token = randomBytes(32).toString('base64url');
    const session = {
      id: randomUUID(),
      memberId: member.id,
      csrf: randomBytes(24).toString('base64url'),
      native,
      createdAt: now(),
    };
    store.sessions.set(hashToken(token), session);
    const body = sessionView(store, session, now());
    if (native) return { status: 200, body: { ...body, token } };
    const cookie = `${COOKIE}=${token}; HttpOnly; Path=/; SameSite=Strict${tls ? '; Secure' : ''}`;
    return { status: 200, body, headers: { 'set-cookie': cookie } };
  }

  // Finds the session of a request: the bearer token when the request
  // carries one (and then only it), else the session cookie.
  function resolveSession(req) {
    const auth = req.headers.authorization;
    let token;
    let via;
    if (auth !== undefined) {
      const m = /^Bearer ([\x21-\x7e]+)$/u.exec(auth);
      if (!m) return null;
      [, token] = m;
      via = 'bearer';
    } else {
      token = parseCookies(req.headers.cookie)[COOKIE];
      via = 'cookie';
    }
    if (!token) return null;
    const session = store.sessions.get(hashToken(token));
    if (!session) return null;
    const member = store.members.find((x) => x.id === session.memberId);
    if (!member || !member.enabled) return null;
    return { session, member, via };
  }

  // ------------------------------------------------------------ events

  function writeToStream(client, text) {
    if (client.res.destroyed || client.res.writableEnded) return;
    const bytes = Buffer.from(text, 'utf8');
    if (client.limit !== undefined && client.sent + bytes.length > client.limit) {
      streams.delete(client);
      clearInterval(client.ping);
      cutAfter(client.res, bytes.subarray(0, client.limit - client.sent));
      client.sent = client.limit;
      return;
    }
    client.sent += bytes.length;
    client.res.write(bytes);
  }

  function broadcast(data) {
    const block = `event: change\ndata: ${JSON.stringify(data)}\n\n`;
    for (const client of [...streams]) writeToStream(client, block);
    return streams.size;
  }

  async function openEvents(req, res, auth, fault, logEntry) {
    logEntry.status = 200;
    res.writeHead(200, {
      'content-type': 'text/event-stream; charset=utf-8',
      'cache-control': 'no-store',
      'x-accel-buffering': 'no',
      ...fault?.headers,
    });
    res.flushHeaders();
    const client = { res, session: auth.session, sent: 0, limit: fault?.dropAfterBytes, ping: null };
    res.on('close', () => {
      streams.delete(client);
      clearInterval(client.ping);
    });
    if (fault?.delayBodyMs) await sleep(fault.delayBodyMs);
    if (fault?.chunks) {
      for (const item of fault.chunks) {
        const { text, pauseMs } = chunkOf(item);
        if (pauseMs) await sleep(pauseMs);
        writeToStream(client, text);
      }
    } else {
      writeToStream(client, 'event: connected\ndata: {}\n\n');
    }
    if (res.destroyed || res.writableEnded) return;
    if (fault?.closeStream) {
      res.end();
      return;
    }
    client.ping = setInterval(() => writeToStream(client, ': ping\n\n'), pingMs);
    client.ping.unref();
    streams.add(client);
  }

  // ------------------------------------------------------------ faults

  function takeFault(method, path, pathname) {
    const index = faults.findIndex(
      (f) =>
        (!f.method || f.method.toUpperCase() === method) &&
        (f.path.endsWith('*') ? path.startsWith(f.path.slice(0, -1)) : f.path === path || f.path === pathname),
    );
    if (index < 0) return null;
    const fault = faults[index];
    if (fault.times !== undefined) {
      fault.times -= 1;
      if (fault.times <= 0) faults.splice(index, 1);
    }
    return fault;
  }

  async function sendCanned(res, fault, logEntry) {
    const status = fault.status ?? 200;
    logEntry.status = status;
    if (fault.chunks) {
      const headers = { 'content-type': 'application/json; charset=utf-8', ...fault.headers };
      if (fault.closeStream) headers.connection = 'close';
      res.writeHead(status, headers);
      res.flushHeaders();
      if (fault.delayBodyMs) await sleep(fault.delayBodyMs);
      let sent = 0;
      for (const item of fault.chunks) {
        const { text, pauseMs } = chunkOf(item);
        if (pauseMs) await sleep(pauseMs);
        if (res.destroyed) return;
        const bytes = Buffer.from(text, 'utf8');
        if (fault.dropAfterBytes !== undefined && sent + bytes.length > fault.dropAfterBytes) {
          cutAfter(res, bytes.subarray(0, fault.dropAfterBytes - sent));
          return;
        }
        sent += bytes.length;
        res.write(bytes);
      }
      res.end();
      return;
    }
    const text = fault.body ?? JSON.stringify({ message: 'Erreur simulée du serveur.' });
    const bytes = Buffer.from(text, 'utf8');
    const type = looksLikeJson(text) ? 'application/json; charset=utf-8' : 'text/plain; charset=utf-8';
    const headers = { 'content-type': type, 'content-length': String(bytes.length), ...fault.headers };
    if (fault.closeStream) headers.connection = 'close';
    await sendBytes(res, status, headers, bytes, fault);
  }

  async function sendBytes(res, status, headers, bytes, fault) {
    res.writeHead(status, headers);
    if (fault?.delayBodyMs) {
      res.flushHeaders();
      await sleep(fault.delayBodyMs);
      if (res.destroyed) return;
    }
    if (fault?.dropAfterBytes !== undefined && fault.dropAfterBytes < bytes.length) {
      cutAfter(res, bytes.subarray(0, fault.dropAfterBytes));
      return;
    }
    res.end(bytes);
  }

  // A large file made on the fly: bytes 0..255 repeated.
  const PATTERN = Buffer.from(Array.from({ length: 65536 }, (_, i) => i & 0xff));

  async function sendGenerated(res, status, headers, size, fault) {
    res.writeHead(status, { ...headers, 'content-length': String(size) });
    if (fault?.delayBodyMs) {
      res.flushHeaders();
      await sleep(fault.delayBodyMs);
    }
    const limit = fault?.dropAfterBytes;
    let sent = 0;
    while (sent < size && !res.destroyed) {
      const n = Math.min(PATTERN.length, size - sent);
      if (limit !== undefined && sent + n > limit) {
        cutAfter(res, PATTERN.subarray(0, limit - sent));
        return;
      }
      sent += n;
      if (!res.write(PATTERN.subarray(0, n))) await waitDrain(res);
    }
    if (!res.destroyed) res.end();
  }

  // ------------------------------------------------------------ API

  function fileAnswer(desc) {
    const headers = { 'content-type': desc.contentType ?? 'application/octet-stream', 'cache-control': 'no-store' };
    if (desc.filename) headers['content-disposition'] = `attachment; filename="${desc.filename}"`;
    if (desc.bytes) return { status: desc.status ?? 200, headers, body: desc.bytes };
    return { status: desc.status ?? 200, headers, generated: desc.size };
  }

  function errorAnswer(error) {
    return { status: error.status, body: { message: error.message } };
  }

  // Answers one API request: {status, headers, body} or {events: auth}.
  function dispatch(req, url, raw) {
    const { pathname } = url;
    const method = req.method;
    if (!pathname.startsWith('/api/v1/')) {
      const file = files.get(pathname);
      if (file && method === 'GET') return fileAnswer(file);
      const page = staticRoot && method === 'GET' ? staticFile(staticRoot, pathname) : null;
      return page ?? { status: 404, body: { message: MSG.notFound } };
    }
    const { route, params, pathMatched } = findRoute(method, pathname);
    let auth = null;
    if (!route?.public) {
      auth = resolveSession(req);
      if (!auth) return { status: 401, body: { message: MSG.noSession } };
      if (auth.via === 'cookie' && method !== 'GET' && !sameText(req.headers['x-csrf-token'], auth.session.csrf)) {
        return { status: 403, body: { message: MSG.csrf } };
      }
    }
    const file = files.get(pathname);
    if (file && method === 'GET') return fileAnswer(file);
    if (!route) {
      return pathMatched
        ? { status: 405, body: { message: 'Méthode non autorisée.' } }
        : { status: 404, body: { message: MSG.notFound } };
    }
    if (pathname === '/api/v1/events') return { events: auth };

    let body = {};
    if (method !== 'GET' && raw.length > 0) {
      try {
        body = JSON.parse(raw.toString('utf8'));
      } catch {
        return { status: 400, body: { message: MSG.badJson } };
      }
      if (body === null) body = {};
      if (typeof body !== 'object' || Array.isArray(body)) return { status: 400, body: { message: MSG.badJson } };
    }

    // A repeated change (same member, method, path and key) gets the first
    // successful answer again and is not applied twice. Failures are not
    // kept, so a form corrected after a refusal can be sent with its key.
    // With strict keys, the repeat must carry the body the key was applied
    // with: another body under a spent key is refused.
    const key = req.headers['idempotency-key'];
    const idemKey =
      method !== 'GET' && auth && typeof key === 'string' && key !== ''
        ? `${auth.member.id}\n${method}\n${req.url}\n${key.slice(0, 64)}`
        : null;
    const fingerprint = idemKey ? bodyFingerprint(body) : null;
    if (idemKey && store.idempotency.has(idemKey)) {
      const kept = store.idempotency.get(idemKey);
      if (strictKeys && kept.fingerprint !== fingerprint) return { status: 422, body: { message: MSG.keyReused } };
      return { status: kept.status, headers: { ...kept.headers, 'idempotent-replayed': 'true' }, body: kept.body };
    }

    const ctx = {
      store,
      now: now(),
      session: auth?.session ?? null,
      member: auth?.member ?? null,
      body,
      query: url.searchParams,
      params,
      newSession,
      endSession: (session) => dropSessions((s) => s === session),
      revokeMember: (memberId) => dropSessions((s) => s.memberId === memberId),
      clearCookie: `${COOKIE}=; HttpOnly; Path=/; SameSite=Strict; Max-Age=0${tls ? '; Secure' : ''}`,
    };
    let answer;
    try {
      answer = route.handler(ctx);
    } catch (error) {
      if (error instanceof HttpError) return errorAnswer(error);
      throw error;
    }
    const ok = answer.status >= 200 && answer.status < 300;
    if (ok && method !== 'GET') {
      if (idemKey) {
        // Kept as bytes: some answers are live records that later changes alter.
        const headers = { ...answer.headers };
        delete headers['set-cookie'];
        if (!Buffer.isBuffer(answer.body)) headers['content-type'] ??= 'application/json; charset=utf-8';
        const bytes = Buffer.isBuffer(answer.body) ? Buffer.from(answer.body) : jsonBytes(answer.body);
        store.idempotency.set(idemKey, { status: answer.status, headers, body: bytes, fingerprint });
      }
      if (pathname !== '/api/v1/auth/login' && pathname !== '/api/v1/auth/logout') {
        broadcast({ type: pathname.split('/')[3], method, path: pathname, at: now() });
      }
    }
    return answer;
  }

  async function sendAnswer(res, answer, fault, logEntry) {
    const headers = { 'cache-control': 'no-store', ...answer.headers };
    if (fault?.headers) Object.assign(headers, fault.headers);
    if (fault?.closeStream) headers.connection = 'close';
    logEntry.status = answer.status;
    if (answer.generated !== undefined) {
      await sendGenerated(res, answer.status, headers, answer.generated, fault);
      return;
    }
    let bytes;
    if (Buffer.isBuffer(answer.body)) {
      bytes = answer.body;
    } else {
      bytes = jsonBytes(answer.body);
      headers['content-type'] ??= 'application/json; charset=utf-8';
    }
    headers['content-length'] = String(bytes.length);
    await sendBytes(res, answer.status, headers, bytes, fault);
  }

  async function handleApi(req, res, url) {
    let raw;
    try {
      raw = await readBody(req);
    } catch (error) {
      if (error instanceof HttpError && !res.headersSent) {
        res.writeHead(error.status, { 'content-type': 'application/json; charset=utf-8', connection: 'close' });
        res.end(jsonBytes({ message: error.message }));
      }
      return;
    }
    const logEntry = {
      method: req.method,
      path: req.url,
      headers: { ...req.headers },
      body: raw.toString('utf8'),
      time: Date.now(),
      status: null,
    };
    log.push(logEntry);
    if (log.length > LOG_LIMIT) log = log.slice(-LOG_LIMIT);

    const fault = takeFault(req.method, req.url, url.pathname);
    if (fault?.delayHeadMs) {
      await sleep(fault.delayHeadMs);
      if (res.destroyed || req.socket.destroyed) return;
    }
    const isEvents = url.pathname === '/api/v1/events';
    if (fault && (fault.status !== undefined || fault.body !== undefined || (fault.chunks && !isEvents))) {
      await sendCanned(res, fault, logEntry);
      return;
    }
    const answer = dispatch(req, url, raw);
    if (answer.events) {
      await openEvents(req, res, answer.events, fault, logEntry);
      return;
    }
    await sendAnswer(res, answer, fault, logEntry);
  }

  // ------------------------------------------------------------ hooks

  function redact(entry, raw) {
    const headers = { ...entry.headers };
    if (!raw && headers.authorization !== undefined) {
      headers.authorization = headers.authorization.startsWith('Bearer ') ? 'Bearer <redacted>' : '<redacted>';
    }
    return { ...entry, headers };
  }

  function checkRules(rules) {
    if (!Array.isArray(rules)) throw new HttpError(400, 'Une liste de règles est attendue.');
    return rules.map((r) => {
      if (!r || typeof r.path !== 'string' || r.path === '')
        throw new HttpError(400, 'Chaque règle demande un chemin.');
      return { ...r, headers: r.headers ? { ...r.headers } : undefined };
    });
  }

  const hooks = {
    reset(opts = {}) {
      closeStreams(() => true);
      if (opts.setupToken !== undefined) setupToken = String(opts.setupToken);
      if (opts.strictKeys !== undefined) strictKeys = opts.strictKeys === true;
      store = createStore({ setupToken });
      faults = [];
      log = [];
      files.clear();
      clock.fixed = null;
      clock.offset = 0;
      if (opts.seed === true || opts.seed === 'default') {
        loadFixture(store, now());
        return { ok: true, fixture: FIXTURE };
      }
      if (opts.seed && typeof opts.seed === 'object') return { ok: true, added: seedRecords(store, now(), opts.seed) };
      return { ok: true };
    },
    seed(data = {}) {
      return seedRecords(store, now(), data);
    },
    requests({ raw = false } = {}) {
      return log.map((entry) => redact(entry, raw));
    },
    clearRequests() {
      log = [];
      return { ok: true };
    },
    faults(rules = []) {
      faults = checkRules(rules);
      return { count: faults.length };
    },
    change(data = { type: 'standin' }) {
      return { streams: broadcast(data) };
    },
    clock(value) {
      const desc = typeof value === 'object' && value !== null ? value : { now: value };
      if (desc.now === null) {
        clock.fixed = null;
      } else if (desc.now !== undefined) {
        if (!Number.isInteger(desc.now)) throw new HttpError(400, 'Horloge invalide.');
        clock.fixed = desc.now;
      }
      if (desc.advance !== undefined) {
        if (!Number.isInteger(desc.advance)) throw new HttpError(400, 'Horloge invalide.');
        if (clock.fixed !== null) clock.fixed += desc.advance;
        else clock.offset += desc.advance;
      }
      return { now: now() };
    },
    file(desc = {}) {
      if (typeof desc.path !== 'string' || !desc.path.startsWith('/'))
        throw new HttpError(400, 'Chemin de fichier invalide.');
      let bytes = null;
      if (typeof desc.text === 'string') bytes = Buffer.from(desc.text, 'utf8');
      else if (typeof desc.base64 === 'string') bytes = Buffer.from(desc.base64, 'base64');
      else if (!Number.isInteger(desc.size) || desc.size < 0) throw new HttpError(400, 'Taille ou contenu attendu.');
      files.set(desc.path, {
        bytes,
        size: desc.size,
        contentType: desc.contentType,
        filename: desc.filename,
        status: desc.status,
      });
      return { ok: true };
    },
    expire({ email } = {}) {
      const member = email ? store.members.find((m) => m.email === String(email).toLowerCase()) : null;
      return { revoked: dropSessions((s) => !email || s.memberId === member?.id) };
    },
    state() {
      return {
        now: now(),
        streams: streams.size,
        sessions: store.sessions.size,
        strictKeys,
        faults: faults.map((f) => ({ ...f })),
        requests: log.length,
        setupRequired: store.workspace === null,
        counts: {
          members: store.members.length,
          projects: store.projects.length,
          entries: store.entries.length,
          notes: store.notes.length,
          summaries: store.summaries.length,
          audit: store.audit.length,
        },
      };
    },
    get store() {
      return store;
    },
  };

  async function handleHook(req, res, url) {
    let raw;
    try {
      raw = await readBody(req);
    } catch {
      return;
    }
    let body = {};
    if (raw.length > 0) {
      try {
        body = JSON.parse(raw.toString('utf8'));
      } catch {
        body = undefined;
      }
    }
    const send = (status, value) => {
      const bytes = jsonBytes(value);
      res.writeHead(status, {
        'content-type': 'application/json; charset=utf-8',
        'content-length': String(bytes.length),
      });
      res.end(bytes);
    };
    if (body === undefined) {
      send(400, { message: MSG.badJson });
      return;
    }
    const name = url.pathname.slice('/__standin/'.length);
    const table = {
      'POST reset': () => hooks.reset(body ?? {}),
      'POST seed': () => hooks.seed(body ?? {}),
      'GET requests': () => hooks.requests({ raw: url.searchParams.get('raw') === '1' }),
      'DELETE requests': () => hooks.clearRequests(),
      'POST faults': () => hooks.faults(Array.isArray(body) ? body : (body?.rules ?? [])),
      'GET faults': () => hooks.state().faults,
      'POST change': () => hooks.change(body?.data ?? body ?? undefined),
      'POST clock': () => hooks.clock(body ?? {}),
      'POST file': () => hooks.file(body ?? {}),
      'POST expire': () => hooks.expire(body ?? {}),
      'GET state': () => hooks.state(),
    };
    const hook = table[`${req.method} ${name}`];
    if (!hook) {
      send(404, { message: 'Crochet de test inconnu.' });
      return;
    }
    try {
      send(200, hook());
    } catch (error) {
      if (error instanceof HttpError) send(error.status, { message: error.message });
      else send(500, { message: String(error?.message ?? error) });
    }
  }

  // ------------------------------------------------------------ server

  async function onRequest(req, res) {
    const url = new URL(req.url, 'http://standin.invalid');
    try {
      if (url.pathname.startsWith('/__standin/')) await handleHook(req, res, url);
      else await handleApi(req, res, url);
    } catch (error) {
      process.stderr.write(`standin: ${error?.stack ?? error}\n`);
      if (!res.headersSent) {
        const bytes = jsonBytes({ message: 'Erreur interne du serveur.' });
        res.writeHead(500, {
          'content-type': 'application/json; charset=utf-8',
          'content-length': String(bytes.length),
        });
        res.end(bytes);
      } else {
        res.destroy();
      }
    }
  }

  const server = tls ? https.createServer({ key: tls.key, cert: tls.cert }, onRequest) : http.createServer(onRequest);
  server.keepAliveTimeout = 65000;
  server.headersTimeout = 66000;
  server.requestTimeout = 0;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  const actualPort = server.address().port;
  const shownHost = host.includes(':') ? `[${host}]` : host;
  if (options.seed) hooks.reset({ seed: options.seed });

  return {
    url: `${tls ? 'https' : 'http'}://${shownHost}:${actualPort}`,
    port: actualPort,
    hooks,
    close() {
      closeStreams(() => true);
      server.closeAllConnections();
      return new Promise((resolve) => {
        server.close(() => resolve());
      });
    },
  };
}

// ---------------------------------------------------------------- command line

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} demande une valeur.`);
      i += 1;
      return argv[i];
    };
    if (arg === '--port') out.port = Number(value());
    else if (arg === '--host') out.host = value();
    else if (arg === '--seed') out.seed = true;
    else if (arg === '--tls-key') out.tlsKey = value();
    else if (arg === '--tls-cert') out.tlsCert = value();
    else if (arg === '--setup-token') out.setupToken = value();
    else if (arg === '--static') out.staticDir = value();
    else if (arg === '--strict-keys') out.strictKeys = true;
    else throw new Error(`Option inconnue : ${arg}`);
  }
  if (out.port !== undefined && (!Number.isInteger(out.port) || out.port < 0 || out.port > 65535)) {
    throw new Error('Port invalide.');
  }
  if (Boolean(out.tlsKey) !== Boolean(out.tlsCert)) throw new Error('--tls-key et --tls-cert vont ensemble.');
  return out;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  let args;
  try {
    args = parseArgs(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`${error.message}\n`);
    process.exit(2);
  }
  const tls = args.tlsKey ? { key: readFileSync(args.tlsKey), cert: readFileSync(args.tlsCert) } : undefined;
  const standin = await startStandin({
    port: args.port ?? 0,
    host: args.host ?? '127.0.0.1',
    tls,
    seed: args.seed,
    setupToken: args.setupToken,
    staticDir: args.staticDir,
    strictKeys: args.strictKeys,
  });
  process.stdout.write(`listening ${standin.url}\n`);
  const stop = () => {
    standin.close().then(() => process.exit(0));
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
