// Background work of the main window: the presence heartbeat, the notification poll that rides
// on it, and the one check for newer builds of installed games after start-up.
import { t } from './i18n';
import {
  apiCall,
  apiGet,
  currentSettings,
  gameUpdates,
  installedBySlug,
  isOffline,
  navigate,
  refreshAuth,
  runningSlugs,
  showToast,
  signedIn,
  startInstall,
  unreadCount,
} from './state';
import { store } from './store';
import type { Build } from './types';

type Notification = {
  id: string;
  type: string;
  read: boolean;
  data?: { name?: string; game?: string; points?: number; icon?: string | null };
  actor?: { displayName?: string } | null;
};

/** The friends page marks what it has shown, so that it never pops up as a toast later. */
export function markNotificationSeen(id: string): void {
  store().seenNotificationIds.add(id);
}

export async function sendPresence(): Promise<void> {
  if (!signedIn.value) return;
  const playing = runningSlugs.value.values().next().value;
  const gameId = playing ? installedBySlug.value.get(playing)?.gameId ?? null : null;
  try {
    const r = await apiCall<{ unread?: number }>('POST', '/api/launcher/presence', {
      playingGameId: gameId,
    });
    isOffline.value = !!r.offline;
    if (r.status === 200 && typeof r.data?.unread === 'number') unreadCount.value = r.data.unread;
  } catch {
    // A beat in the background that nobody asked for: the next one comes within the minute.
    return;
  }
  await pollNotifications();
}

/** Restarts the heartbeat: 15 s while a game runs, 5 min while hidden, else 1 min. */
export function schedulePresence(): void {
  const { work } = store();
  clearInterval(work.heartbeat);
  const period =
    runningSlugs.value.size > 0 ? 15_000 : document.visibilityState === 'hidden' ? 300_000 : 60_000;
  work.heartbeat = setInterval(() => void sendPresence(), period);
}

export async function pollNotifications(): Promise<void> {
  if (!signedIn.value) return;
  let r;
  try {
    r = await apiGet<{ notifications: Notification[] }>('/api/launcher/notifications');
  } catch {
    // Asked again with the next heartbeat; until then the badge keeps its count.
    return;
  }
  if (r.status !== 200) return;
  const list = r.data?.notifications ?? [];
  unreadCount.value = list.filter((n) => !n.read).length;
  const s = store();
  for (const n of list) {
    if (s.seenNotificationIds.has(n.id)) continue;
    s.seenNotificationIds.add(n.id);
    // What already waited when the launcher started is history, not news.
    if (s.firstPoll || n.read) continue;
    if (n.type === 'ACHIEVEMENT') {
      showToast(
        {
          kind: 'ach',
          title: n.data?.name ?? '',
          body: `${n.data?.game ?? ''} · +${n.data?.points ?? 0} ${t('points')}`,
          icon: n.data?.icon ?? null,
        },
        6000,
      );
    } else if (n.type === 'FRIEND_REQUEST') {
      showToast({
        kind: 'info',
        title: n.actor?.displayName ?? '',
        body: t('friendReq'),
        action: { label: t('friends'), run: () => navigate('/friends') },
      });
    } else if (n.type === 'FRIEND_ACCEPTED') {
      showToast({ kind: 'ok', title: n.actor?.displayName ?? '', body: t('friendAcc') });
    }
  }
  s.firstPoll = false;
}

/** One request at a time; an offline copy never counts as news of an update. */
export async function checkGameUpdates(): Promise<void> {
  const found = new Map<string, string>();
  for (const game of [...installedBySlug.value.values()]) {
    try {
      const r = await apiGet<{ builds?: Build[] }>(`/api/launcher/games/${encodeURIComponent(game.slug)}`);
      if (r.status !== 200 || r.offline) continue;
      const build = (r.data?.builds ?? []).find((b) => b.platform === game.platform);
      if (build && build.id !== game.buildId) found.set(game.slug, build.version);
    } catch {
      // One game's failed answer must not stop the others' check; the next start asks again.
      continue;
    }
  }
  gameUpdates.value = found;
  if (currentSettings.value?.autoUpdateGames) {
    for (const slug of found.keys()) {
      const game = installedBySlug.value.get(slug);
      if (game && !runningSlugs.value.has(slug)) startInstall({ ...game, id: game.gameId });
    }
  }
}

/**
 * How often the launcher asks whether the store is still there. The offline pill must come and
 * go within a few seconds of the store doing so, and the minute's heartbeat is far too slow for
 * that; the question is the smallest call there is, and none is asked while the window is hidden.
 */
export const CONNECTION_CHECK_MS = 4000;

/**
 * One look at the store: signed in, the account's summary (which also brings the unread count);
 * signed out, the same path, which the store refuses without a token, and any answer at all
 * means it is there. An answer the back end gave from its saved copy is marked offline.
 */
export async function checkConnection(): Promise<void> {
  let r;
  try {
    r = await apiGet<{ unread?: number }>('/api/launcher/me');
  } catch {
    // Asked again in a few seconds; the pill keeps what the last answer said.
    return;
  }
  isOffline.value = !!r.offline;
  // The store no longer takes the token: the back end has dropped it, the interface follows. A
  // failed follow is tried again by the next check, a few seconds on.
  if (!r.offline && signedIn.value && r.status === 401) void refreshAuth().catch(() => {});
  if (!r.offline && signedIn.value && r.status === 200 && typeof r.data?.unread === 'number') {
    unreadCount.value = r.data.unread;
  }
}

export function watchConnection(): void {
  const { work } = store();
  if (work.connectionCheck !== undefined) return;
  work.connectionCheck = setInterval(() => {
    if (document.visibilityState !== 'hidden') void checkConnection();
  }, CONNECTION_CHECK_MS);
}
