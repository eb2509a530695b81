import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { envelope, installNative, settle, type Call, type Commands } from '../test/native';
import { handleGameMessage, PlaytimeReport, playedSeconds, playerInput } from './gameBridge';
import { me, toastList } from './state';

const input = playerInput(new URLSearchParams('slug=ember-drift&url=http%3A%2F%2F127.0.0.1%3A9%2F&gameId=g-7&title=Ember'));

/** The game frame's window as the page sees it: something to compare with and to post to. */
function fakeFrame() {
  const posted: { msg: any; origin: string }[] = [];
  const frame = { postMessage: (msg: unknown, origin: string) => posted.push({ msg, origin }) } as unknown as Window;
  return { frame, posted };
}

/** A back end whose `api` answers by "METHOD path". */
function store(answers: Record<string, unknown>, extra: Commands = {}): Call[] {
  return installNative({
    api: ({ method, path }) => {
      const key = `${method} ${path}`;
      if (!(key in answers)) throw `no answer for ${key}`;
      return answers[key];
    },
    ...extra,
  });
}

const apiCalls = (calls: Call[]) => calls.filter((c) => c.cmd === 'api').map((c) => c.args);

describe('game messages', () => {
  it('answers only the frame’s own window, and only "quilmor:" requests it knows', async () => {
    const calls = store({ 'GET /api/launcher/games/ember-drift': envelope({ achievements: [] }) });
    const { frame, posted } = fakeFrame();
    const other = fakeFrame();
    const ignored: { source: MessageEventSource | null; data: unknown }[] = [
      // Another window with the same request: a frame inside the game, the page itself.
      { source: other.frame, data: { type: 'quilmor:list', reqId: 1 } },
      { source: window, data: { type: 'quilmor:hello' } },
      { source: null, data: { type: 'quilmor:hello' } },
      // The frame itself, without the prefix or without a usable type.
      { source: frame, data: { type: 'list', reqId: 1 } },
      { source: frame, data: { type: 'QUILMOR:list', reqId: 1 } },
      { source: frame, data: 'quilmor:hello' },
      { source: frame, data: null },
      { source: frame, data: { type: 7 } },
      // Prefixed, but no request of ours.
      { source: frame, data: { type: 'quilmor:ready' } },
      { source: frame, data: { type: 'quilmor:result', reqId: 1 } },
    ];
    for (const event of ignored) await handleGameMessage(event, frame, input);
    await settle();
    expect(posted).toEqual([]);
    expect(other.posted).toEqual([]);
    expect(calls).toEqual([]);

    // No frame yet: nothing can be its window.
    await handleGameMessage({ source: frame, data: { type: 'quilmor:hello' } }, null, input);
    expect(posted).toEqual([]);
  });

  it('answers a hello that comes before the account has loaded once it has', async () => {
    const { frame, posted } = fakeFrame();
    let loaded!: () => void;
    const account = new Promise<void>((resolve) => (loaded = resolve));
    const early = handleGameMessage({ source: frame, data: { type: 'quilmor:hello' } }, frame, input, account);
    await Promise.resolve();
    expect(posted).toEqual([]);
    me.value = { user: { displayName: 'Nova Reyes', username: 'nova' }, unread: 0 };
    loaded();
    await early;
    expect(posted).toEqual([{ msg: { type: 'quilmor:ready', loggedIn: true, username: 'nova' }, origin: '*' }]);
  });

  it('answers hello from the account as last known, signed out when the store said so', async () => {
    const { frame, posted } = fakeFrame();
    const failed = Promise.reject(new Error('offline'));
    await handleGameMessage({ source: frame, data: { type: 'quilmor:hello' } }, frame, input, failed);
    me.value = { user: { displayName: 'Nova Reyes', username: 'nova' }, unread: 0 };
    await handleGameMessage({ source: frame, data: { type: 'quilmor:hello', reqId: 3 } }, frame, input);
    expect(posted).toEqual([
      { msg: { type: 'quilmor:ready', loggedIn: false, username: null }, origin: '*' },
      { msg: { type: 'quilmor:ready', loggedIn: true, username: 'nova' }, origin: '*' },
    ]);
  });

  it.each([
    {
      name: 'the store’s list',
      answer: envelope({ achievements: [{ id: 'a1', name: 'First' }] }),
      reply: { ok: true, achievements: [{ id: 'a1', name: 'First' }] },
    },
    { name: 'a detail without achievements', answer: envelope({ title: 'Ember' }), reply: { ok: true, achievements: [] } },
    {
      name: 'a failure that still carries a list',
      answer: envelope({ achievements: [{ id: 'a1' }] }, 500),
      reply: { ok: false, achievements: [{ id: 'a1' }] },
    },
    { name: 'an unknown game', answer: envelope({ error: 'Game not found' }, 404), reply: { ok: false, achievements: [] } },
    { name: 'no store at all', answer: envelope({ error: 'offline' }, 0, true), reply: { ok: false, achievements: [] } },
  ])('lists the achievements: $name', async ({ answer, reply }) => {
    const calls = store({ 'GET /api/launcher/games/ember-drift': answer });
    const { frame, posted } = fakeFrame();
    await handleGameMessage({ source: frame, data: { type: 'quilmor:list', reqId: 'r1' } }, frame, input);
    expect(apiCalls(calls)).toEqual([{ method: 'GET', path: '/api/launcher/games/ember-drift', body: null }]);
    expect(posted).toEqual([{ msg: { type: 'quilmor:result', reqId: 'r1', ...reply }, origin: '*' }]);
  });

  it('replies with ok false when the api command itself is refused', async () => {
    installNative({ api: () => { throw 'command api is not allowed in the player window'; } });
    const { frame, posted } = fakeFrame();
    await handleGameMessage({ source: frame, data: { type: 'quilmor:list', reqId: 1 } }, frame, input);
    await handleGameMessage({ source: frame, data: { type: 'quilmor:unlock', reqId: 2, achievement: 'a' } }, frame, input);
    expect(posted.map((p) => p.msg)).toEqual([
      { type: 'quilmor:result', reqId: 1, ok: false, achievements: [] },
      { type: 'quilmor:result', reqId: 2, ok: false, newlyUnlocked: false, error: 'command api is not allowed in the player window' },
    ]);
  });
});

describe('unlocking', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const fresh = {
    ok: true,
    newlyUnlocked: true,
    achievement: { id: 'first-catch', name: 'First spark', game: 'Ember Drift', points: 10, iconUrl: 'https://cdn.example/a.png' },
  };

  async function unlock(answer: unknown, data: Record<string, unknown>) {
    const calls = store({ 'POST /api/launcher/achievements/unlock': answer });
    const { frame, posted } = fakeFrame();
    const done = handleGameMessage({ source: frame, data: { type: 'quilmor:unlock', ...data } }, frame, input);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    return { sent: apiCalls(calls), replies: posted };
  }

  it('unlocks, replies and shows the achievement toast for 6000 ms', async () => {
    const { sent, replies } = await unlock(envelope(fresh), { reqId: 9, achievement: 'first-catch' });
    expect(sent).toEqual([
      { method: 'POST', path: '/api/launcher/achievements/unlock', body: { gameId: 'g-7', achievement: 'first-catch' } },
    ]);
    expect(replies).toEqual([{ msg: { type: 'quilmor:result', reqId: 9, ok: true, newlyUnlocked: true }, origin: '*' }]);
    expect(toastList.value).toMatchObject([
      { kind: 'ach', title: 'First spark', body: 'Ember Drift · +10 pts', icon: 'https://cdn.example/a.png' },
    ]);
    await vi.advanceTimersByTimeAsync(5998);
    expect(toastList.value).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(toastList.value).toEqual([]);
  });

  it('shows no toast for an achievement already unlocked', async () => {
    const { replies } = await unlock(envelope({ ...fresh, newlyUnlocked: false }), { reqId: 1, achievement: 'first-catch' });
    expect(replies[0].msg).toEqual({ type: 'quilmor:result', reqId: 1, ok: true, newlyUnlocked: false });
    expect(toastList.value).toEqual([]);
  });

  it.each([
    { name: 'an unknown achievement', answer: envelope({ error: 'No achievement “x” in Ember' }, 404), error: 'No achievement “x” in Ember' },
    { name: 'signed out', answer: envelope({ error: 'Sign in first' }, 401), error: 'Sign in first' },
    { name: 'no store', answer: envelope({ error: 'offline' }, 0, true), error: 'offline' },
    // "true only when the answer says so": a truthy non-boolean is not a yes.
    { name: 'a failure without a text', answer: envelope({ newlyUnlocked: 'yes' }, 500), error: undefined },
  ])('replies ok false with the answer’s error: $name', async ({ answer, error }) => {
    const { replies } = await unlock(answer, { reqId: 'u', achievement: 'x' });
    const reply: Record<string, unknown> = { type: 'quilmor:result', reqId: 'u', ok: false, newlyUnlocked: false };
    if (error !== undefined) reply.error = error;
    expect(replies[0].msg).toStrictEqual(reply);
    expect(toastList.value).toEqual([]);
  });

  it.each([
    { given: undefined, sent: '' },
    { given: '', sent: '' },
    { given: 0, sent: '' },
    { given: false, sent: '' },
    { given: null, sent: '' },
    { given: 'ten-in-a-row', sent: 'ten-in-a-row' },
    { given: 12, sent: '12' },
  ])('sends the achievement $given as "$sent"', async ({ given, sent }) => {
    const data: Record<string, unknown> = { reqId: 1 };
    if (given !== undefined) data.achievement = given;
    const r = await unlock(envelope({ error: 'No achievement' }, 404), data);
    expect(r.sent[0].body).toEqual({ gameId: 'g-7', achievement: sent });
  });

  it('replies in the order the answers arrive, each with its own reqId', async () => {
    // The list answer is held back until after the unlock has been answered.
    let releaseList: (() => void) | null = null;
    const hold = (e: Event) => {
      const call = JSON.parse((e as CustomEvent).detail);
      if (call.args.method !== 'GET') return;
      e.stopImmediatePropagation();
      releaseList = () => window.dispatchEvent(new CustomEvent('quilmor:reply', {
        detail: JSON.stringify({ id: call.id, ok: true, result: envelope({ achievements: [{ id: 'a' }] }) }),
      }));
    };
    // Registered ahead of the fake back end, so that it sees the list call first and keeps it.
    window.addEventListener('quilmor:invoke', hold);
    installNative({ api: () => envelope({ ...fresh, newlyUnlocked: false }) });
    try {
      const { frame, posted } = fakeFrame();
      const list = handleGameMessage({ source: frame, data: { type: 'quilmor:list', reqId: 'L' } }, frame, input);
      const unlocked = handleGameMessage({ source: frame, data: { type: 'quilmor:unlock', reqId: 'U', achievement: 'a' } }, frame, input);
      await vi.advanceTimersByTimeAsync(1);
      await unlocked;
      releaseList!();
      await list;
      expect(posted.map((p) => p.msg.reqId)).toEqual(['U', 'L']);
    } finally {
      window.removeEventListener('quilmor:invoke', hold);
    }
  });
});

describe('playtime', () => {
  it.each([
    { ms: 0, seconds: 0, sent: null },
    { ms: 5000, seconds: 5, sent: null },
    { ms: 5499, seconds: 5, sent: null },
    { ms: 5500, seconds: 6, sent: 6 },
    { ms: 6000, seconds: 6, sent: 6 },
    { ms: 3_600_400, seconds: 3600, sent: 3600 },
  ])('after $ms ms counts $seconds s and reports $sent', async ({ ms, seconds, sent }) => {
    expect(playedSeconds(1_000_000, 1_000_000 + ms)).toBe(seconds);
    const calls = store({ 'POST /api/launcher/playtime': envelope({ ok: true }) });
    await new PlaytimeReport('g-7', 1_000_000).send(1_000_000 + ms);
    expect(apiCalls(calls)).toEqual(
      sent === null ? [] : [{ method: 'POST', path: '/api/launcher/playtime', body: { gameId: 'g-7', seconds: sent } }],
    );
  });

  it('is sent once per window, even when the store refused it', async () => {
    const calls = store({ 'POST /api/launcher/playtime': envelope({ error: 'boom' }, 500) });
    const report = new PlaytimeReport('g-7', 0);
    await report.send(10_000);
    await report.send(20_000);
    expect(apiCalls(calls)).toEqual([{ method: 'POST', path: '/api/launcher/playtime', body: { gameId: 'g-7', seconds: 10 } }]);
  });

  it('settles also when the call is refused', async () => {
    installNative({});
    await expect(new PlaytimeReport('g-7', 0).send(10_000)).resolves.toBeUndefined();
  });
});
