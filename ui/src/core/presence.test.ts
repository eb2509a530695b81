import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  checkConnection,
  checkGameUpdates,
  CONNECTION_CHECK_MS,
  markNotificationSeen,
  pollNotifications,
  schedulePresence,
  sendPresence,
  watchConnection,
} from './presence';
import {
  currentSettings,
  gameUpdates,
  installedBySlug,
  isOffline,
  progressBySlug,
  runningSlugs,
  signedIn,
  toastList,
  unreadCount,
} from './state';
import { endStore, store as currentStore } from './store';
import { installedRecord } from '../test/fixtures';
import { envelope, installNative, type Call } from '../test/native';
import type { Installed } from './types';

type Note = {
  id: string;
  type: string;
  read: boolean;
  data?: Record<string, unknown>;
  actor?: { displayName: string } | null;
};
type Envelope = ReturnType<typeof envelope>;
/** What the store answers a call with; throwing rejects the `api` command. */
type Answer = Envelope | (() => Envelope);

const settings = { libraryDir: '/lib', lang: 'en', closeToTray: false, reduceMotion: false, autoUpdateGames: false };

/** A store behind the fake back end: presence and notifications answer from queues, games by slug. */
function store(opts: { presence?: Answer[]; notes?: Answer[]; games?: Record<string, Answer> } = {}) {
  const presence = [...(opts.presence ?? [])];
  const notes = [...(opts.notes ?? [])];
  const answer = (a: Answer | undefined, fallback: Envelope) => (typeof a === 'function' ? a() : a ?? fallback);
  const calls = installNative({
    api: (args) => {
      if (args.path === '/api/launcher/presence') return answer(presence.shift(), envelope({ ok: true }));
      if (args.path === '/api/launcher/notifications')
        return answer(notes.shift(), envelope({ notifications: [] }));
      const slug = decodeURIComponent(String(args.path).replace('/api/launcher/games/', ''));
      return answer(opts.games?.[slug], envelope(null, 404));
    },
    install: () => null,
  });
  return {
    calls,
    beats: () => calls.filter((c) => c.args.path === '/api/launcher/presence'),
    polls: () => calls.filter((c) => c.args.path === '/api/launcher/notifications'),
  };
}

const fail = (status: number) => envelope({ error: 'no' }, status);
const rejected = () => {
  throw 'network down';
};
const list = (...notifications: Note[]) => envelope({ notifications });
const note = (id: string, type: string, over: Partial<Note> = {}): Note => ({
  id,
  type,
  read: false,
  actor: { displayName: `Actor ${id}` },
  ...over,
});

const watchers: ((e: Event) => void)[] = [];

/** Sees every command the document sends, as it is sent. */
function watchCalls(fn: (call: Call) => void): void {
  const watcher = (e: Event) => fn(JSON.parse((e as CustomEvent).detail) as Call);
  window.addEventListener('quilmor:invoke', watcher);
  watchers.push(watcher);
}

/**
 * Runs the background work to its end. The fake back end answers on a timer, and a timer set
 * while the fake clock runs is due a millisecond later, so the clock moves on a millisecond a step.
 */
async function drive(work: Promise<void>): Promise<void> {
  let done = false;
  void work.finally(() => (done = true));
  for (let i = 0; i < 200 && !done; i++) await vi.advanceTimersByTimeAsync(1);
  expect(done).toBe(true);
  await work;
}

function setHidden(hidden: boolean): void {
  Object.defineProperty(document, 'visibilityState', {
    configurable: true,
    get: () => (hidden ? 'hidden' : 'visible'),
  });
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  signedIn.value = true;
});

afterEach(() => {
  for (const watcher of watchers.splice(0)) window.removeEventListener('quilmor:invoke', watcher);
  // Its timers are the fake clock's: they end before the clock goes.
  endStore(currentStore());
  vi.useRealTimers();
  delete (document as { visibilityState?: string }).visibilityState;
});

describe('presence heartbeat', () => {
  type Change = { at: number; hidden?: boolean; running?: string[] };

  // Each change is followed by schedulePresence, as the document does on a visibility change
  // and on a game-state event; the beats are the times the store hears from the launcher.
  it.each<[string, Change[], number, number[]]>([
    ['every minute while shown and idle', [{ at: 0 }], 130_000, [60_000, 120_000]],
    ['every 15 s while a game runs', [{ at: 0, running: ['neon'] }], 50_000, [15_000, 30_000, 45_000]],
    ['every 5 min while hidden', [{ at: 0, hidden: true }], 610_000, [300_000, 600_000]],
    ['every 15 s while a game runs, even hidden', [{ at: 0, hidden: true, running: ['neon'] }], 31_000, [15_000, 30_000]],
    [
      'hidden 40 s in: the next beat is five minutes after the change',
      [{ at: 0 }, { at: 40_000, hidden: true }],
      650_000,
      [340_000, 640_000],
    ],
    [
      'shown again: a minute after the change',
      [{ at: 0, hidden: true }, { at: 100_000, hidden: false }],
      230_000,
      [160_000, 220_000],
    ],
    ['a game starts 10 s in', [{ at: 0 }, { at: 10_000, running: ['neon'] }], 41_000, [25_000, 40_000]],
    [
      'the game ends 20 s in',
      [{ at: 0, running: ['neon'] }, { at: 20_000, running: [] }],
      141_000,
      [15_000, 80_000, 140_000],
    ],
    ['called twice at once: still one timer', [{ at: 0 }, { at: 0 }], 121_000, [60_000, 120_000]],
  ])('%s', async (_name, changes, until, expected) => {
    const s = store();
    const times: number[] = [];
    watchCalls((call) => {
      if (call.args.path === '/api/launcher/presence') times.push(Date.now());
    });
    for (const change of changes) {
      await vi.advanceTimersByTimeAsync(change.at - Date.now());
      if (change.hidden !== undefined) setHidden(change.hidden);
      if (change.running) runningSlugs.value = new Set(change.running);
      schedulePresence();
    }
    await vi.advanceTimersByTimeAsync(until - Date.now());
    expect(times).toEqual(expected);
    expect(s.polls()).toHaveLength(expected.length);
  });

  it('keeps beating while signed out, and sends nothing until signed in', async () => {
    signedIn.value = false;
    const s = store();
    schedulePresence();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(s.calls).toEqual([]);
    signedIn.value = true;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.beats()).toHaveLength(1);
  });

  it('names the game that started first, and the one left when it stops', async () => {
    const s = store();
    installedBySlug.value = new Map([
      ['neon', installedRecord('neon')],
      ['moss', installedRecord('moss')],
    ]);
    runningSlugs.value = new Set(['neon', 'moss']);
    await drive(sendPresence());
    runningSlugs.value = new Set(['moss']);
    await drive(sendPresence());
    runningSlugs.value = new Set(['web-only']);
    await drive(sendPresence());
    runningSlugs.value = new Set();
    await drive(sendPresence());
    expect(s.beats().map((c) => c.args)).toEqual([
      { method: 'POST', path: '/api/launcher/presence', body: { playingGameId: 'id-neon' } },
      { method: 'POST', path: '/api/launcher/presence', body: { playingGameId: 'id-moss' } },
      { method: 'POST', path: '/api/launcher/presence', body: { playingGameId: null } },
      { method: 'POST', path: '/api/launcher/presence', body: { playingGameId: null } },
    ]);
  });

  it.each<[string, Envelope, boolean, number]>([
    ['a 200 takes the unread count and goes online', envelope({ unread: 4 }), false, 4],
    ['a 200 without a count keeps it', envelope({ ok: true }), false, 7],
    ['an offline answer turns the pill on and keeps the count', envelope(null, 0, true), true, 7],
    ['a 500 changes nothing but the offline flag', envelope({ unread: 4 }, 500), false, 7],
  ])('%s', async (_name, answer, offline, unread) => {
    // The poll fails so that only the heartbeat's answer counts.
    store({ presence: [answer], notes: [fail(500)] });
    isOffline.value = !offline;
    unreadCount.value = 7;
    await drive(sendPresence());
    expect([isOffline.value, unreadCount.value]).toEqual([offline, unread]);
  });
});

describe('notification poll', () => {
  async function poll(): Promise<void> {
    await drive(pollNotifications());
  }

  it('raises no toast for what waits at start, then one for each new unread notification, once', async () => {
    const n1 = note('n1', 'FRIEND_REQUEST');
    const n2 = note('n2', 'FRIEND_ACCEPTED');
    const n3 = note('n3', 'FRIEND_ACCEPTED', { read: true });
    const s = store({ notes: [list(n1), list(n2, n1), list(n3, n2, n1)] });
    await poll();
    expect(toastList.value).toEqual([]);
    expect(unreadCount.value).toBe(1);
    await poll();
    expect(toastList.value.map((t) => t.title)).toEqual(['Actor n2']);
    await poll();
    expect(toastList.value.map((t) => t.title)).toEqual(['Actor n2']);
    expect(unreadCount.value).toBe(2);
    expect(s.polls()).toHaveLength(3);
  });

  it.each<[string, Answer]>([
    ['status 500', fail(500)],
    ['status 401', fail(401)],
    ['a refused command', rejected],
  ])('a first poll that fails (%s) is not the first', async (_name, failure) => {
    const n1 = note('n1', 'FRIEND_REQUEST');
    const n2 = note('n2', 'FRIEND_REQUEST');
    store({ notes: [failure, list(n1), list(n2, n1)] });
    unreadCount.value = 5;
    await poll();
    expect(unreadCount.value).toBe(5);
    await poll();
    expect(toastList.value).toEqual([]);
    await poll();
    expect(toastList.value.map((t) => t.title)).toEqual(['Actor n2']);
  });

  it('a failed later poll changes nothing, and what it missed comes with the next', async () => {
    const n1 = note('n1', 'FRIEND_REQUEST');
    store({ notes: [list(), fail(503), list(n1)] });
    await poll();
    unreadCount.value = 3;
    await poll();
    expect([unreadCount.value, toastList.value]).toEqual([3, []]);
    await poll();
    expect(toastList.value.map((t) => t.title)).toEqual(['Actor n1']);
  });

  it.each<[string, Note, { kind: string; title: string; body: string; icon?: string | null; action?: string }, number]>([
    [
      'an achievement',
      note('a', 'ACHIEVEMENT', { actor: undefined, data: { name: 'First spark', game: 'Ember Drift', points: 25, icon: 'data:x' } }),
      { kind: 'ach', title: 'First spark', body: 'Ember Drift · +25 pts', icon: 'data:x' },
      6000,
    ],
    [
      'a friend request, with its way to the friends page',
      note('r', 'FRIEND_REQUEST', { actor: { displayName: 'Quill Adeyemi' } }),
      { kind: 'info', title: 'Quill Adeyemi', body: 'sent you a friend request', action: 'Friends' },
      4500,
    ],
    [
      'an accepted request',
      note('c', 'FRIEND_ACCEPTED', { actor: { displayName: 'Sable Ortiz' } }),
      { kind: 'ok', title: 'Sable Ortiz', body: 'accepted your friend request' },
      4500,
    ],
    [
      'a friend request without an actor',
      note('x', 'FRIEND_REQUEST', { actor: null }),
      { kind: 'info', title: '', body: 'sent you a friend request', action: 'Friends' },
      4500,
    ],
  ])('%s', async (_name, n, expected, ms) => {
    store({ notes: [list(), list(n)] });
    await poll();
    await poll();
    expect(toastList.value).toHaveLength(1);
    const toast = toastList.value[0];
    const { kind, title, body, icon, action } = toast;
    expect({ kind, title, body, ...(icon !== undefined && { icon }), ...(action && { action: action.label }) }).toEqual(
      expected,
    );
    if (toast.action) {
      toast.action.run();
      expect(location.hash).toBe('#/friends');
      expect(toastList.value).toHaveLength(1);
    }
    // A toast's id is the time it was shown, plus a fraction.
    await vi.advanceTimersByTimeAsync(Math.floor(toast.id) + ms - 1 - Date.now());
    expect(toastList.value).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(toastList.value).toHaveLength(0);
  });

  it('raises none for a type it does not know, or a notification already read', async () => {
    const unknown = [note('g', 'GIFT'), note('s', 'friend_request')];
    store({ notes: [list(), list(...unknown, note('r', 'ACHIEVEMENT', { read: true }))] });
    await poll();
    await poll();
    expect(toastList.value).toEqual([]);
    expect(unreadCount.value).toBe(2);
  });

  it('raises none for what the friends page has already shown', async () => {
    store({ notes: [list(), list(note('n1', 'FRIEND_REQUEST'), note('n2', 'FRIEND_ACCEPTED'))] });
    await poll();
    markNotificationSeen('n1');
    await poll();
    expect(toastList.value.map((t) => t.title)).toEqual(['Actor n2']);
  });

  it('asks nothing while signed out, and that does not count as the first poll', async () => {
    const n1 = note('n1', 'FRIEND_REQUEST');
    const s = store({ notes: [list(n1), list(note('n2', 'FRIEND_REQUEST'), n1)] });
    signedIn.value = false;
    await poll();
    expect(s.calls).toEqual([]);
    signedIn.value = true;
    await poll();
    await poll();
    expect(toastList.value.map((t) => t.title)).toEqual(['Actor n2']);
  });

  it('rides on every heartbeat, even one the store refused', async () => {
    const s = store({ presence: [fail(500), envelope({ unread: 1 })] });
    await drive(sendPresence());
    await drive(sendPresence());
    expect(s.calls.map((c) => c.args.path)).toEqual([
      '/api/launcher/presence',
      '/api/launcher/notifications',
      '/api/launcher/presence',
      '/api/launcher/notifications',
    ]);
  });
});

describe('game update check', () => {
  const builds = (...list: [string, string, string][]) =>
    envelope({ builds: list.map(([id, platform, version]) => ({ id, platform, version, sizeBytes: 1 })) });

  function install(...records: Installed[]): void {
    installedBySlug.value = new Map(records.map((r) => [r.slug, r]));
  }

  it('marks only the games whose current store build for their platform is another one', async () => {
    install(
      installedRecord('newer'),
      installedRecord('same'),
      installedRecord('other-platform'),
      installedRecord('first-wins'),
      installedRecord('offline'),
      installedRecord('gone'),
      installedRecord('broken'),
      installedRecord('refused'),
      installedRecord('windows', { platform: 'WINDOWS' }),
    );
    gameUpdates.value = new Map([['stale', '0.1']]);
    store({
      games: {
        newer: builds(['b2', 'LINUX', '1.1']),
        same: builds(['b9', 'WINDOWS', '2.0'], ['b1', 'LINUX', '1.0.0']),
        'other-platform': builds(['b2', 'WINDOWS', '1.1'], ['b3', 'MAC', '1.2']),
        'first-wins': builds(['b2', 'LINUX', '2.0'], ['b3', 'LINUX', '3.0']),
        offline: envelope({ builds: [{ id: 'b2', platform: 'LINUX', version: '9.9' }] }, 200, true),
        gone: fail(404),
        // A status other than 200 is no answer, whatever its body says.
        broken: envelope({ builds: [{ id: 'b2', platform: 'LINUX', version: '9.9' }] }, 503),
        refused: rejected,
        windows: builds(['b2', 'LINUX', '1.1'], ['w2', 'WINDOWS', '1.2']),
      },
    });
    await drive(checkGameUpdates());
    expect([...gameUpdates.value]).toEqual([
      ['newer', '1.1'],
      ['first-wins', '2.0'],
      ['windows', '1.2'],
    ]);
  });

  it('asks about one game at a time, with the slug encoded into the path', async () => {
    install(installedRecord('neon'), installedRecord('odd slug#1?x'), installedRecord('moss'));
    const log: string[] = [];
    watchCalls((call) => log.push(`ask ${call.args.path}`));
    installNative({
      api: (args) => {
        log.push('answer');
        return args.path === '/api/launcher/games/odd%20slug%231%3Fx' ? builds(['b2', 'LINUX', '2']) : fail(404);
      },
    });
    await drive(checkGameUpdates());
    expect(log).toEqual([
      'ask /api/launcher/games/neon',
      'answer',
      'ask /api/launcher/games/odd%20slug%231%3Fx',
      'answer',
      'ask /api/launcher/games/moss',
      'answer',
    ]);
    expect([...gameUpdates.value]).toEqual([['odd slug#1?x', '2']]);
  });

  it.each<[string, boolean, string[]]>([
    ['with automatic updates on, updates every game that is not running', true, ['idle']],
    ['with automatic updates off, only marks them', false, []],
  ])('%s; a running game keeps its badge', async (_name, auto, installed) => {
    currentSettings.value = { ...settings, autoUpdateGames: auto };
    install(
      installedRecord('playing', { title: 'Playing Now' }),
      installedRecord('idle', { title: 'Idle Game' }),
      installedRecord('current'),
    );
    runningSlugs.value = new Set(['playing']);
    const s = store({
      games: {
        playing: builds(['b2', 'LINUX', '1.1']),
        idle: builds(['b3', 'LINUX', '1.2']),
        current: builds(['b1', 'LINUX', '1.0.0']),
      },
    });
    await drive(checkGameUpdates());
    const installs = s.calls.filter((c) => c.cmd === 'install');
    expect(installs.map((c) => c.args.slug)).toEqual(installed);
    if (auto) expect(installs[0].args.meta).toMatchObject({ title: 'Idle Game' });
    expect([...progressBySlug.value.keys()]).toEqual(installed);
    expect([...gameUpdates.value]).toEqual([
      ['playing', '1.1'],
      ['idle', '1.2'],
    ]);
  });
});

describe('connection watch', () => {
  it('raises and clears the offline flag within one check of the store going and coming back', async () => {
    // The store as the back end reports it: gone (an answer from the saved copy), then back.
    signedIn.value = false;
    let reachable = true;
    const calls = installNative({
      api: (args) => {
        expect(args).toMatchObject({ method: 'GET', path: '/api/launcher/me' });
        return reachable ? envelope(null, 401) : { status: 200, data: null, offline: true };
      },
    });
    watchConnection();
    await vi.advanceTimersByTimeAsync(CONNECTION_CHECK_MS + 10);
    expect(isOffline.value).toBe(false);
    reachable = false;
    await vi.advanceTimersByTimeAsync(CONNECTION_CHECK_MS + 10);
    expect(isOffline.value).toBe(true);
    reachable = true;
    await vi.advanceTimersByTimeAsync(CONNECTION_CHECK_MS + 10);
    expect(isOffline.value).toBe(false);
    expect(CONNECTION_CHECK_MS).toBeLessThanOrEqual(4000);
    expect(calls.filter((c) => c.cmd === 'api')).toHaveLength(3);
  });

  it('signed in, brings the unread count; a store that refuses the token signs the window out', async () => {
    signedIn.value = true;
    let status = 200;
    installNative({
      api: () => envelope({ unread: 4 }, status),
      auth_status: () => false,
    });
    const check = async () => {
      const done = checkConnection();
      await vi.advanceTimersByTimeAsync(10);
      await done;
    };
    await check();
    expect(unreadCount.value).toBe(4);
    status = 401;
    await check();
    await vi.advanceTimersByTimeAsync(10);
    expect(signedIn.value).toBe(false);
    expect(unreadCount.value).toBe(0);
  });
});
