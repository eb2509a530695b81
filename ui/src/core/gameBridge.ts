// The browser game's bridge to the store, as the player page speaks it: the game in the frame
// asks whether the user is signed in, lists its achievements and unlocks them; the page answers
// each request once, and reports the time played when its window goes.
import { t } from './i18n';
import { apiCall, apiGet, errorText, me, showToast } from './state';
import type { Achievement, ApiEnvelope } from './types';

/** What the player page was opened with; each value is "" when the route lacks it. */
export type PlayerInput = { slug: string; url: string; gameId: string; title: string };

export function playerInput(query: URLSearchParams): PlayerInput {
  return {
    slug: query.get('slug') ?? '',
    url: query.get('url') ?? '',
    gameId: query.get('gameId') ?? '',
    title: query.get('title') ?? '',
  };
}

const PREFIX = 'quilmor:';

type Reply = Record<string, unknown> & { type: string };

/** The answer of the unlock call, as far as the page reads it. */
type UnlockAnswer = {
  newlyUnlocked?: boolean;
  error?: string;
  achievement?: { name?: string; game?: string; points?: number; iconUrl?: string | null };
};

function errorOf(data: unknown): string | undefined {
  const error = (data as { error?: unknown } | null)?.error;
  return typeof error === 'string' ? error : undefined;
}

type Outcome<T> = { status: number; data: T | null; refused?: string };

async function call<T>(request: () => Promise<ApiEnvelope<T>>): Promise<Outcome<T>> {
  try {
    const r = await request();
    return { status: r.status, data: r.data };
  } catch (err) {
    // A refused command is a failed call like any other: the game still gets its reply.
    return { status: 0, data: null, refused: errorText(err) };
  }
}

async function listReply(input: PlayerInput, reqId: unknown): Promise<Reply> {
  const r = await call(() => apiGet<{ achievements?: Achievement[] }>(`/api/launcher/games/${encodeURIComponent(input.slug)}`));
  const list = r.data?.achievements;
  return { type: 'quilmor:result', reqId, ok: r.status === 200, achievements: Array.isArray(list) ? list : [] };
}

async function unlockReply(input: PlayerInput, reqId: unknown, achievement: unknown): Promise<Reply> {
  const r = await call(() =>
    apiCall<UnlockAnswer>('POST', '/api/launcher/achievements/unlock', {
      gameId: input.gameId,
      // A missing, empty, zero or false identifier goes out as the empty text.
      achievement: achievement ? String(achievement) : '',
    }),
  );
  const newlyUnlocked = r.data?.newlyUnlocked === true;
  const reply: Reply = { type: 'quilmor:result', reqId, ok: r.status === 200, newlyUnlocked };
  const error = errorOf(r.data) ?? r.refused;
  if (error !== undefined) reply.error = error;
  if (newlyUnlocked) {
    const a = r.data?.achievement ?? {};
    showToast(
      {
        kind: 'ach',
        title: a.name ?? '',
        body: `${a.game ?? ''} · +${a.points ?? 0} ${t('points')}`,
        icon: a.iconUrl ?? null,
      },
      6000,
    );
  }
  return reply;
}

/**
 * Handles one message posted to the player page's window. `frame` is the game frame's own
 * window: a message from anywhere else (another window, a frame inside the game) is ignored, as
 * is one whose type lacks the prefix; neither gets a reply. Replies go to the frame with the
 * target origin "*": the frame is sandboxed without same-origin rights, so its origin is opaque
 * and cannot be named. Resolves once the reply (if any) has been posted.
 */
export async function handleGameMessage(
  event: Pick<MessageEvent, 'source' | 'data'>,
  frame: Window | null | undefined,
  input: PlayerInput,
  account: Promise<unknown> = Promise.resolve(),
): Promise<void> {
  // Compared by identity: the origin of a sandboxed frame says nothing.
  if (!frame || event.source !== frame) return;
  const msg = event.data as { type?: unknown; reqId?: unknown; achievement?: unknown } | null;
  if (!msg || typeof msg !== 'object' || typeof msg.type !== 'string' || !msg.type.startsWith(PREFIX)) return;
  let reply: Reply;
  switch (msg.type) {
    case 'quilmor:hello': {
      // A game says hello as soon as it loads, often before the account has: it waits for the
      // account's first answer, so a signed-in player is not told they are signed out.
      // Only its end matters here: a failure was dealt with where it was asked, and leaves the
      // account unknown, which the game hears as signed out.
      await account.catch(() => {});
      const user = me.value?.user;
      reply = { type: 'quilmor:ready', loggedIn: !!me.value, username: user?.username ?? null };
      break;
    }
    case 'quilmor:list':
      reply = await listReply(input, msg.reqId);
      break;
    case 'quilmor:unlock':
      reply = await unlockReply(input, msg.reqId, msg.achievement);
      break;
    default:
      return;
  }
  frame.postMessage(reply, '*');
}

/** Whole seconds between opening and now; a visit of 5 s or less is not worth a report. */
export function playedSeconds(startMs: number, nowMs: number): number {
  return Math.round((nowMs - startMs) / 1000);
}

export const MIN_REPORTED_SECONDS = 5;

/**
 * The time played in one window, reported once whichever way the window goes (its Close
 * button, the system's close, or the document unloading).
 */
export class PlaytimeReport {
  private sent = false;

  constructor(
    private readonly gameId: string,
    private readonly startMs: number,
  ) {}

  /** Resolves when the store has answered, or at once when there is nothing to send. */
  send(nowMs = Date.now()): Promise<void> {
    if (this.sent) return Promise.resolve();
    this.sent = true;
    const seconds = playedSeconds(this.startMs, nowMs);
    if (seconds <= MIN_REPORTED_SECONDS) return Promise.resolve();
    // The answer is not read: browser games keep no pending seconds, so a failed report is lost.
    return apiCall('POST', '/api/launcher/playtime', { gameId: this.gameId, seconds }).then(
      () => undefined,
      () => undefined,
    );
  }
}
