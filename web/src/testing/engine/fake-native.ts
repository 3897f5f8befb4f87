// A stand-in for the native side of the offline store, for tests: the two
// commands `offline_read` and `offline_write` over in-memory files, with the
// rules of the real store files — revision compare-and-set ("LOCAL_CONFLICT"),
// unchanged data not rewritten (JSON value equality that tells integers from
// fractions), `local-change` after a notified write, the member check of team
// writes, the 16 MiB limits, personal and team stores and the messages of a
// missing session — and `get_connection` for the session it plays. Arguments
// travel as JSON text, as they do over the shell's command channel, so
// nothing the engine keeps a reference to is shared.

export const MAX_FILE_BYTES = 16_777_216;

export const MESSAGES = {
  conflict: 'LOCAL_CONFLICT',
  noToken: 'Reconnectez-vous pour ouvrir cet espace d’équipe.',
  noMember: 'Une première connexion en ligne est nécessaire.',
  otherMember: 'Le compte actif a changé. Réessayez.',
  tooBigToRead: 'Le cache local est trop volumineux.',
  tooBigToWrite: 'Le stockage local dépasse 16 Mio. Exportez vos archives.',
  damaged: 'Le cache local est endommagé. Conservez ses fichiers pour récupération.',
} as const;

// ---- JSON with the integer / fraction distinction ---------------------------

/** A number as written: integral when its text has no fraction and no exponent. */
export class JsonNumber {
  constructor(
    readonly text: string,
    readonly integral: boolean,
  ) {}
}

export type JsonNode = null | boolean | string | JsonNumber | JsonNode[] | { [key: string]: JsonNode };

/** Reads JSON text keeping how each number was written; a repeated key keeps its last value. */
export function parseJsonNode(text: string): JsonNode {
  let at = 0;
  const fail = (): never => {
    throw new SyntaxError(`JSON illisible à la position ${at}`);
  };
  const space = () => {
    while (at < text.length && ' \t\n\r'.includes(text[at])) at += 1;
  };
  const value = (): JsonNode => {
    space();
    const char = text[at];
    if (char === '{') {
      at += 1;
      const object: { [key: string]: JsonNode } = {};
      space();
      if (text[at] === '}') {
        at += 1;
        return object;
      }
      for (;;) {
        space();
        if (text[at] !== '"') fail();
        const key = string();
        space();
        if (text[at] !== ':') fail();
        at += 1;
        Object.defineProperty(object, key, { value: value(), enumerable: true, writable: true, configurable: true });
        space();
        if (text[at] === ',') at += 1;
        else if (text[at] === '}') {
          at += 1;
          return object;
        } else fail();
      }
    }
    if (char === '[') {
      at += 1;
      const array: JsonNode[] = [];
      space();
      if (text[at] === ']') {
        at += 1;
        return array;
      }
      for (;;) {
        array.push(value());
        space();
        if (text[at] === ',') at += 1;
        else if (text[at] === ']') {
          at += 1;
          return array;
        } else fail();
      }
    }
    if (char === '"') return string();
    for (const [word, result] of [
      ['true', true],
      ['false', false],
      ['null', null],
    ] as const) {
      if (text.startsWith(word, at)) {
        at += word.length;
        return result;
      }
    }
    const match = /^-?(?:0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/.exec(text.slice(at, at + 400));
    if (!match) return fail();
    at += match[0].length;
    return new JsonNumber(match[0], match[1] === undefined && match[2] === undefined);
  };
  const string = (): string => {
    const start = at;
    at += 1;
    while (at < text.length && text[at] !== '"') at += text[at] === '\\' ? 2 : 1;
    if (at >= text.length) fail();
    at += 1;
    return JSON.parse(text.slice(start, at)) as string;
  };
  const result = value();
  space();
  if (at !== text.length) fail();
  return result;
}

function utf8Compare(a: string, b: string): number {
  return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

/** Compact text, keys in ascending byte order, numbers in their shortest form of the same kind. */
export function writeJsonNode(node: JsonNode): string {
  if (node === null || typeof node === 'boolean') return String(node);
  if (typeof node === 'string') return JSON.stringify(node);
  if (node instanceof JsonNumber) {
    if (node.integral) return BigInt(node.text).toString();
    const shortest = String(Number(node.text));
    return /[.eE]/.test(shortest) || !/^-?[0-9]+$/.test(shortest) ? shortest : `${shortest}.0`;
  }
  if (Array.isArray(node)) return `[${node.map(writeJsonNode).join(',')}]`;
  const keys = Object.keys(node).sort(utf8Compare);
  return `{${keys.map((key) => `${JSON.stringify(key)}:${writeJsonNode(node[key])}`).join(',')}}`;
}

/** Equality of JSON values: same kinds, keys in any order, integral and fractional numbers apart. */
export function sameJson(a: JsonNode, b: JsonNode): boolean {
  if (a instanceof JsonNumber || b instanceof JsonNumber) {
    if (!(a instanceof JsonNumber && b instanceof JsonNumber) || a.integral !== b.integral) return false;
    return a.integral ? BigInt(a.text) === BigInt(b.text) : Number(a.text) === Number(b.text);
  }
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((item, i) => sameJson(item, b[i]));
  }
  if (a !== null && b !== null && typeof a === 'object' && typeof b === 'object') {
    const keys = Object.keys(a);
    return (
      keys.length === Object.keys(b).length &&
      keys.every((key) => Object.hasOwn(b, key) && sameJson(a[key], (b as { [key: string]: JsonNode })[key]))
    );
  }
  return a === b;
}

// ---- The store --------------------------------------------------------------

export interface WriteArgs {
  personal: boolean;
  revision: number;
  data: unknown;
  notify: boolean;
}

export interface StoreEvent {
  event: string;
  payload: unknown;
}

type Hook<A> = (args: A) => void | Promise<void>;

/** Reads a store file's text into a revision and data, as the native reader does. */
function readEnvelope(text: string): { revision: bigint; data: JsonNode } {
  const node = parseJsonNode(text);
  let revision: JsonNode | undefined;
  let data: JsonNode | undefined;
  if (Array.isArray(node) && node.length === 2) [revision, data] = node;
  else if (node !== null && typeof node === 'object' && !(node instanceof JsonNumber) && !Array.isArray(node)) {
    revision = node.revision;
    data = node.data;
  }
  if (!(revision instanceof JsonNumber) || !revision.integral || data === undefined) throw new SyntaxError('envelope');
  const value = BigInt(revision.text);
  if (value < 0n || value >= 2n ** 64n) throw new SyntaxError('revision');
  return { revision: value, data };
}

const SURROGATE = /[\uD800-\uDFFF]/;

function keyOrder(keys: string[]): string[] {
  // Code unit order equals byte order unless a key holds a surrogate pair.
  return keys.some((key) => SURROGATE.test(key)) ? keys.sort(utf8Compare) : keys.sort();
}

/**
 * The canonical text of a value that arrived as JSON text written by
 * `JSON.stringify`: every number keeps the form it had on the wire (integral
 * or fractional), which is what the native reader sees.
 */
function canonicalFromWire(value: unknown): string {
  // Most of a stored document comes back in order already; then the plain
  // text is the canonical one.
  if (inOrder(value)) return JSON.stringify(value);
  return JSON.stringify(value, (_key, inner: unknown) => {
    if (inner === null || typeof inner !== 'object' || Array.isArray(inner)) return inner;
    const object = inner as Record<string, unknown>;
    const sorted: Record<string, unknown> = {};
    for (const key of keyOrder(Object.keys(object))) sorted[key] = object[key];
    return sorted;
  });
}

function inOrder(value: unknown): boolean {
  if (value === null || typeof value !== 'object') return true;
  if (Array.isArray(value)) return value.every(inOrder);
  const keys = Object.keys(value);
  for (let i = 1; i < keys.length; i += 1) {
    if (!(keys[i - 1] < keys[i]) || SURROGATE.test(keys[i])) return false;
  }
  if (keys.length > 0 && SURROGATE.test(keys[0])) return false;
  return keys.every((key) => inOrder((value as Record<string, unknown>)[key]));
}

interface StoredFile {
  revision: bigint;
  /** The data's canonical text: equal values give equal texts. */
  dataText: string;
}

export class FakeNativeStore {
  /** The session as the native side holds it; a team store is keyed by server and member. */
  serverUrl = 'https://temps.example.test';
  token: string | null = 'session-token';
  memberId: string | null = null;
  localMode = false;

  /** Store files by key ("personal", or server + ":" + member), as text. */
  readonly files = new Map<string, string>();
  readonly events: StoreEvent[] = [];
  readonly stats = { reads: 0, writes: 0, refused: 0, unchanged: 0 };
  /** Every data text stored, oldest first, with its store key (kept only when asked for). */
  readonly history: { key: string; revision: number; text: string }[] = [];
  keepHistory = false;

  /** Runs at the start of every `offline_write`, before any check: slip another writer in here. */
  beforeWrite: Hook<WriteArgs> | null = null;
  /** Runs after `offline_read` has read the file and before it answers. */
  afterRead: Hook<{ personal: boolean }> | null = null;
  /** Extra commands (such as `api_request`) answered by the test. */
  readonly commands = new Map<string, (args: Record<string, unknown>) => unknown>();

  private readonly listeners = new Set<(event: StoreEvent) => void>();
  private readonly queuedFailures = new Map<string, string[]>();

  /** Makes the next call of `command` fail with `message` (queued in order). */
  failNext(command: string, message: string, times = 1): void {
    const list = this.queuedFailures.get(command) ?? [];
    for (let i = 0; i < times; i += 1) list.push(message);
    this.queuedFailures.set(command, list);
  }

  /** Another member signs in on this computer: the native side announces it. */
  switchMember(memberId: string | null): void {
    this.memberId = memberId;
    this.emit('session-changed');
  }

  listen(handler: (event: StoreEvent) => void): () => void {
    this.listeners.add(handler);
    return () => this.listeners.delete(handler);
  }

  keyOf(personal: boolean): string {
    if (personal) return 'personal';
    if (this.token === null) throw MESSAGES.noToken;
    if (this.memberId === null) throw MESSAGES.noMember;
    return `${this.serverUrl}:${this.memberId}`;
  }

  /** The data of a store as the engine would read it (or null). */
  peek(personal: boolean): unknown {
    return JSON.parse(this.current(this.keyOf(personal)).dataText) as unknown;
  }

  revisionOf(personal: boolean): number {
    return Number(this.current(this.keyOf(personal)).revision);
  }

  /** Puts raw file text in place of a store (a damaged or oversized file). */
  putRaw(personal: boolean, text: string): void {
    const key = this.keyOf(personal);
    this.files.set(key, text);
    this.parsed.delete(key);
  }

  /**
   * Another writer (the other window, say): reads the store, lets `change`
   * alter its data, and writes it back through the ordinary write command.
   */
  async writeDirect(personal: boolean, change: (data: any) => unknown, notify = true): Promise<void> {
    const hook = this.beforeWrite;
    this.beforeWrite = null;
    try {
      const envelope = (await this.invoke('offline_read', { personal })) as { revision: number; data: unknown };
      const data = JSON.parse(JSON.stringify(envelope.data));
      const replaced = change(data);
      await this.invoke('offline_write', {
        personal,
        revision: envelope.revision,
        data: replaced === undefined ? data : replaced,
        notify,
      });
    } finally {
      this.beforeWrite = hook;
    }
  }

  readonly invoke = async (command: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    // The shell's channel carries JSON text both ways.
    const wire = JSON.stringify(args);
    const failure = this.queuedFailures.get(command)?.shift();
    if (failure !== undefined) throw failure;
    switch (command) {
      case 'offline_read':
        return this.read(wire);
      case 'offline_write':
        return this.write(wire);
      case 'get_connection':
        return {
          serverUrl: this.serverUrl,
          authenticated: this.token !== null,
          persistent: true,
          widget: false,
          local: this.localMode,
        };
      case 'set_local_mode': {
        this.localMode = Boolean((JSON.parse(wire) as { local?: unknown }).local);
        this.emit('session-changed');
        return null;
      }
      default: {
        const handler = this.commands.get(command);
        if (!handler) throw `Commande inconnue : ${command}`;
        return handler(JSON.parse(wire) as Record<string, unknown>);
      }
    }
  };

  private emit(event: string): void {
    const record = { event, payload: null };
    this.events.push(record);
    for (const listener of [...this.listeners]) listener(record);
  }

  /** Parsed files, by key; a raw file is read (and checked) on first use. */
  private readonly parsed = new Map<string, StoredFile>();

  private current(key: string): StoredFile {
    const text = this.files.get(key);
    if (text === undefined) return { revision: 0n, dataText: 'null' };
    if (Buffer.byteLength(text, 'utf8') > MAX_FILE_BYTES) throw MESSAGES.tooBigToRead;
    const cached = this.parsed.get(key);
    if (cached) return cached;
    try {
      const envelope = readEnvelope(text);
      const file = { revision: envelope.revision, dataText: writeJsonNode(envelope.data) };
      this.parsed.set(key, file);
      return file;
    } catch {
      throw MESSAGES.damaged;
    }
  }

  private answer(file: StoredFile): unknown {
    return JSON.parse(`{"revision":${file.revision},"data":${file.dataText}}`) as unknown;
  }

  private async read(wire: string): Promise<unknown> {
    const args = JSON.parse(wire) as { personal?: unknown };
    if (typeof args.personal !== 'boolean') throw 'Argument « personal » invalide.';
    const answer = this.answer(this.current(this.keyOf(args.personal)));
    this.stats.reads += 1;
    if (this.afterRead) await this.afterRead({ personal: args.personal });
    return answer;
  }

  private async write(wire: string): Promise<unknown> {
    const plain = JSON.parse(wire) as Partial<WriteArgs>;
    if (typeof plain.personal !== 'boolean') throw 'Argument « personal » invalide.';
    if (typeof plain.notify !== 'boolean') throw 'Argument « notify » invalide.';
    if (!Number.isInteger(plain.revision) || (plain.revision as number) < 0) throw 'Argument « revision » invalide.';
    if (!('data' in plain)) throw 'Argument « data » manquant.';
    if (this.beforeWrite) await this.beforeWrite(plain as WriteArgs);

    const personal = plain.personal;
    if (!personal) {
      const id = (plain.data as { session?: { member?: { id?: unknown } } } | null)?.session?.member?.id;
      if (typeof id === 'string' ? this.memberId !== id : this.memberId !== null) throw MESSAGES.otherMember;
    }
    const key = this.keyOf(personal);
    const current = this.current(key);
    if (BigInt(plain.revision as number) !== current.revision) {
      this.stats.refused += 1;
      throw MESSAGES.conflict;
    }
    const dataText = canonicalFromWire(plain.data);
    if (dataText === current.dataText) {
      this.stats.unchanged += 1;
      return this.answer(current);
    }
    const file = { revision: current.revision + 1n, dataText };
    const text = `{"revision":${file.revision},"data":${dataText}}`;
    if (Buffer.byteLength(text, 'utf8') > MAX_FILE_BYTES) throw MESSAGES.tooBigToWrite;
    this.files.set(key, text);
    this.parsed.set(key, file);
    this.stats.writes += 1;
    if (this.keepHistory) this.history.push({ key, revision: Number(file.revision), text: dataText });
    if (plain.notify) this.emit('local-change');
    return this.answer(file);
  }
}
