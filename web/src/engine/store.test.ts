import { describe, expect, it, vi } from 'vitest';
import { LocalStoreError } from './context';
import { createLocalDocument, MAX_WRITE_ATTEMPTS } from './store';
import { FakeNativeStore, MESSAGES, parseJsonNode, sameJson, writeJsonNode } from '../testing/engine/fake-native';
import { turns } from '../testing/engine/fake-server';
import { makeWorld, rejection, settle, signIn, START } from '../testing/engine/world';
import type { LocalDocument } from './types';

const FIRST_CONNECTION = 'Connectez-vous une première fois pour préparer le mode hors connexion.';
const OTHER_WINDOW = 'Une autre fenêtre modifie vos données. Réessayez.';

describe('the fake native store behaves like the store files', () => {
  it('tells integers from fractions and ignores key order when comparing', () => {
    const parse = parseJsonNode;
    expect(sameJson(parse('{"a":1,"b":[2.5]}'), parse('{"b":[2.5],"a":1}'))).toBe(true);
    expect(sameJson(parse('1'), parse('1.0'))).toBe(false);
    expect(sameJson(parse('1e2'), parse('100'))).toBe(false);
    expect(sameJson(parse('1.50'), parse('1.5'))).toBe(true);
    expect(writeJsonNode(parse('{"b":1.0,"a":{"d":2,"c":null}}'))).toBe('{"a":{"c":null,"d":2},"b":1.0}');
  });

  it('answers an empty store, refuses stale revisions and keeps unchanged data unwritten', async () => {
    const store = new FakeNativeStore();
    expect(await store.invoke('offline_read', { personal: true })).toEqual({ revision: 0, data: null });
    await expect(
      store.invoke('offline_write', { personal: true, revision: 1, data: { a: 1 }, notify: true }),
    ).rejects.toBe(MESSAGES.conflict);
    expect(
      await store.invoke('offline_write', { personal: true, revision: 0, data: { b: 2, a: 1 }, notify: true }),
    ).toEqual({
      revision: 1,
      data: { a: 1, b: 2 },
    });
    // Same value, keys in another order: nothing is written, nothing is announced.
    expect(
      await store.invoke('offline_write', { personal: true, revision: 1, data: { a: 1, b: 2 }, notify: true }),
    ).toEqual({
      revision: 1,
      data: { a: 1, b: 2 },
    });
    expect(store.events.map((event) => event.event)).toEqual(['local-change']);
    // A number stored as a fraction is another value than the same integer.
    store.putRaw(true, '{"revision":1,"data":{"a":1.0,"b":2}}');
    expect(
      await store.invoke('offline_write', { personal: true, revision: 1, data: { a: 1, b: 2 }, notify: false }),
    ).toEqual({
      revision: 2,
      data: { a: 1, b: 2 },
    });
    expect(store.stats).toMatchObject({ writes: 2, unchanged: 1 });
    expect(store.events).toHaveLength(1);
  });

  it('keeps team stores per member and refuses another member’s document', async () => {
    const store = new FakeNativeStore();
    store.memberId = null;
    await expect(store.invoke('offline_read', { personal: false })).rejects.toBe(MESSAGES.noMember);
    store.memberId = 'm-1';
    const doc = { session: { member: { id: 'm-2' } } };
    await expect(
      store.invoke('offline_write', { personal: false, revision: 0, data: doc, notify: false }),
    ).rejects.toBe(MESSAGES.otherMember);
    store.token = null;
    await expect(store.invoke('offline_read', { personal: false })).rejects.toBe(MESSAGES.noToken);
    // The personal store needs no session and skips the member check.
    await expect(
      store.invoke('offline_write', { personal: true, revision: 0, data: doc, notify: false }),
    ).resolves.toEqual({
      revision: 1,
      data: doc,
    });
  });

  it('limits the written envelope and the file read to 16 MiB', async () => {
    const store = new FakeNativeStore();
    const overhead = '{"revision":1,"data":""}'.length;
    const exact = 'x'.repeat(16_777_216 - overhead);
    await expect(
      store.invoke('offline_write', { personal: true, revision: 0, data: exact, notify: false }),
    ).resolves.toEqual({
      revision: 1,
      data: exact,
    });
    await expect(
      store.invoke('offline_write', { personal: true, revision: 1, data: `${exact}yy`, notify: false }),
    ).rejects.toBe(MESSAGES.tooBigToWrite);
    store.putRaw(true, `{"revision":1,"data":"${exact}y"}`);
    await expect(store.invoke('offline_read', { personal: true })).rejects.toBe(MESSAGES.tooBigToRead);
  });
});

describe('mutateStore', () => {
  it('refuses an empty store without calling the mutator', async () => {
    const world = makeWorld();
    world.store.memberId = world.server.member.id;
    const mutator = vi.fn();
    const error = await rejection(world.window().mutateStore(mutator, true, false));
    expect(error).toBeInstanceOf(LocalStoreError);
    expect((error as Error).message).toBe(FIRST_CONNECTION);
    expect(mutator).not.toHaveBeenCalled();
  });

  it.each([
    [MAX_WRITE_ATTEMPTS - 1, 'succeeds on the last attempt'],
    [MAX_WRITE_ATTEMPTS, 'gives up with the other-window message'],
  ])('with %i stale revisions in a row it %s', async (competing) => {
    const world = makeWorld();
    await signIn(world);
    let left = competing;
    world.store.beforeWrite = async () => {
      if (left <= 0) return;
      left -= 1;
      await world.store.writeDirect(false, (doc: LocalDocument) => {
        doc.notes.push({ id: `other-${left}` } as never);
      });
    };
    let runs = 0;
    const outcome = world.window().mutateStore(
      (doc) => {
        runs += 1;
        doc.summaries.push({ id: `mine-${runs}` } as never);
        return runs;
      },
      true,
      false,
    );
    if (competing < MAX_WRITE_ATTEMPTS) {
      expect(await outcome).toBe(MAX_WRITE_ATTEMPTS);
      const doc = world.team();
      expect(doc.notes).toHaveLength(competing);
      expect(doc.summaries.map((s) => s.id)).toEqual([`mine-${MAX_WRITE_ATTEMPTS}`]);
    } else {
      const error = await rejection(outcome);
      expect((error as Error).message).toBe(OTHER_WINDOW);
      expect(runs).toBe(MAX_WRITE_ATTEMPTS);
      expect(world.team().summaries).toEqual([]);
    }
  });

  it('lands every write when both windows copy a reload’s answers into the store at once', async () => {
    const world = makeWorld({ windows: 2 });
    await signIn(world);
    // A read takes a turn, as the shell's command channel does: writers that
    // read together collide, and without a wait of their own they collide
    // again at every attempt.
    world.store.afterRead = () => turns(1);
    const writes = world.windows.flatMap((engine, w) =>
      Array.from({ length: 10 }, (_, i) =>
        engine.mutateStore(
          (doc) => {
            doc.notes.push({ id: `w${w}-${i}` } as never);
          },
          false,
          false,
        ),
      ),
    );
    const outcomes = await Promise.allSettled(writes);
    expect(outcomes.filter((outcome) => outcome.status === 'rejected')).toEqual([]);
    expect(world.team().notes).toHaveLength(20);
  });

  it('retries any failure whose text contains LOCAL_CONFLICT, and no other', async () => {
    const world = makeWorld();
    await signIn(world);
    const engine = world.window();
    world.store.failNext('offline_write', 'Écriture refusée : LOCAL_CONFLICT (révision 3)');
    const runs = vi.fn(() => 'ok');
    await expect(
      engine.mutateStore(
        (doc) => {
          doc.notes = [];
          return runs();
        },
        true,
        false,
      ),
    ).resolves.toBe('ok');
    expect(runs).toHaveBeenCalledTimes(2);

    world.store.failNext('offline_write', 'Impossible d’enregistrer le journal local.');
    const once = vi.fn();
    const error = await rejection(
      engine.mutateStore(
        (doc) => {
          (doc as unknown as Record<string, unknown>).marker = once();
        },
        true,
        false,
      ),
    );
    expect(error).toBeInstanceOf(LocalStoreError);
    expect((error as Error).message).toBe('Impossible d’enregistrer le journal local.');
    expect(once).toHaveBeenCalledTimes(1);

    world.store.failNext('offline_read', 'Cache occupé.');
    const never = vi.fn();
    await expect(engine.mutateStore(never, true, false)).rejects.toThrow('Cache occupé.');
    expect(never).not.toHaveBeenCalled();
  });

  it('writes nothing when the mutator throws or changes nothing', async () => {
    const world = makeWorld();
    await signIn(world);
    const revision = world.store.revisionOf(false);
    const events = world.store.events.length;
    await expect(
      world.window().mutateStore(
        () => {
          throw new Error('refusé');
        },
        true,
        false,
      ),
    ).rejects.toThrow('refusé');
    await world.window().mutateStore(() => 'rien', true, false);
    expect(world.store.revisionOf(false)).toBe(revision);
    expect(world.store.events.length).toBe(events);
  });

  it('announces a change only when asked to, and shows the written document in the status', async () => {
    const world = makeWorld();
    await signIn(world);
    const engine = world.window();
    await engine.mutateStore(
      (doc) => {
        doc.conflict = 'A';
      },
      false,
      false,
    );
    expect(world.store.events).toEqual([]);
    await engine.mutateStore(
      (doc) => {
        doc.conflict = 'B';
      },
      true,
      false,
    );
    expect(world.store.events.map((event) => event.event)).toEqual(['local-change']);
    expect(engine.syncStatus()).toEqual({ local: false, offline: false, pending: 0, conflict: 'B' });
    engine.setMode(false);
    expect(engine.syncStatus()).toEqual({ local: false, offline: false, pending: 0, conflict: '' });
  });

  it('lets two windows change one store at once without losing a change', async () => {
    const world = makeWorld({ windows: 2 });
    await signIn(world);
    // Every write waits a turn, so the windows' reads and writes interleave.
    world.store.beforeWrite = () => turns(1);
    const writes = world.windows.flatMap((engine, w) =>
      [0, 1, 2].map((n) =>
        engine.mutateStore(
          (doc) => {
            doc.notes.push({ id: `${w}-${n}` } as never);
          },
          true,
          false,
        ),
      ),
    );
    await Promise.all(writes);
    expect(
      world
        .team()
        .notes.map((note) => note.id)
        .sort(),
    ).toEqual(['0-0', '0-1', '0-2', '1-0', '1-1', '1-2']);
    expect(world.store.stats.refused).toBeGreaterThan(0);
  });

  it('passes the store’s own failures on with their text', async () => {
    const world = makeWorld();
    await signIn(world);
    const error = await rejection(
      world.window().mutateStore(
        (doc) => {
          doc.notes = [{ text: 'x'.repeat(16_777_216) } as never];
        },
        true,
        false,
      ),
    );
    expect(error).toBeInstanceOf(LocalStoreError);
    expect((error as Error).message).toBe(MESSAGES.tooBigToWrite);
  });
});

describe('the personal space', () => {
  it('creates the personal document once and switches the window to it', async () => {
    const world = makeWorld();
    const engine = world.window();
    world.clock.ms = START + 999;
    await engine.startPersonal('  Jeanne Roux ');
    const doc = world.store.peek(true) as LocalDocument;
    expect(doc.session.member).toMatchObject({
      name: 'Jeanne Roux',
      role: 'admin',
      enabled: true,
      createdAt: START / 1000,
    });
    expect(doc.session.member.email).toMatch(/\.invalid$/);
    expect(doc.session.workspace).toMatchObject({ name: 'Mon espace local', timezone: 'Europe/Paris' });
    expect(doc).toMatchObject({
      schema: 1,
      offset: 0,
      lastOnline: START / 1000,
      conflict: '',
      pending: [],
      archives: [],
    });
    expect(doc.audit).toBeUndefined();
    expect(world.store.localMode).toBe(true);
    expect(engine.syncStatus()).toEqual({ local: true, offline: false, pending: 0, conflict: '' });

    const writes = world.store.stats.writes;
    await engine.leavePersonal();
    expect(world.store.localMode).toBe(false);
    expect(engine.syncStatus().local).toBe(false);
    await engine.startPersonal('Autre nom');
    expect(world.store.stats.writes).toBe(writes);
    expect((world.store.peek(true) as LocalDocument).session.member.name).toBe('Jeanne Roux');
    expect(engine.syncStatus().local).toBe(true);
  });

  it('names a member of blank name “Moi”', () => {
    const world = makeWorld();
    expect(createLocalDocument(world.window().core, ' \t ', 10).session.member.name).toBe('Moi');
  });

  it('lets two windows start it at the same moment', async () => {
    const world = makeWorld({ windows: 2 });
    world.store.afterRead = () => turns(2);
    await Promise.all(world.windows.map((engine, i) => engine.startPersonal(`Fenêtre ${i}`)));
    expect(world.store.revisionOf(true)).toBe(1);
  });

  it('backs the current store up as indented JSON, “null” when empty', async () => {
    const world = makeWorld();
    world.store.memberId = world.server.member.id;
    const engine = world.window();
    expect(await engine.pendingBackup()).toBe('null');
    await signIn(world);
    const backup = await engine.pendingBackup();
    expect(backup).toBe(JSON.stringify(world.team(), null, 2));
    expect(backup).toContain('\n  "archives": []');
  });
});

describe('archiveConflict', () => {
  async function withQueue(state: 'running' | 'paused' | null) {
    const world = makeWorld();
    await signIn(world);
    world.server.up = false;
    const engine = world.window();
    const api = world.server.apiFetch;
    if (state) {
      const started = (await engine.nativeRequest(api, '/timer/start', 'POST', { projectId: 'p-site' })) as {
        version: number;
      };
      world.clock.advance(60);
      if (state === 'paused') await engine.nativeRequest(api, '/timer/pause', 'POST', { version: started.version });
    }
    await settle(); // the background uploads find the server away
    await engine.mutateStore(
      (doc) => {
        doc.conflict = 'Refusé par le serveur.';
      },
      true,
      false,
    );
    return { world, engine };
  }

  it('sets an empty queue aside as an empty list and clears the conflict', async () => {
    const { world, engine } = await withQueue(null);
    await engine.archiveConflict();
    expect(world.team()).toMatchObject({ archives: [[]], conflict: '', pending: [] });
  });

  it('refuses while the queued timer runs, and archives a paused one', async () => {
    const running = await withQueue('running');
    const revision = running.world.store.revisionOf(false);
    await expect(running.engine.archiveConflict()).rejects.toThrow(
      'Terminez votre temps local avant de résoudre le conflit.',
    );
    expect(running.world.store.revisionOf(false)).toBe(revision);

    const paused = await withQueue('paused');
    const before = paused.world.team().pending;
    expect(before[0].unconfirmed).toBeDefined(); // its uploads were tried while the server was away
    await paused.engine.archiveConflict();
    const doc = paused.world.team();
    expect(doc.archives).toEqual([before.map(({ unconfirmed: _unconfirmed, ...item }) => item)]);
    expect(doc.entries).toEqual([]);
    expect(doc).toMatchObject({ pending: [], conflict: '' });
  });
});
