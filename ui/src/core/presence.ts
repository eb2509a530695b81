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
  runningSlugs,
  showToast,
  signedIn,
  startInstall,
  unreadCount,
} from './state';
import type { Build } from './types';

type Notification = {
  id: string;
  type: string;
  read: boolean;
  data?: { name?: string; game?: string; points?: number; icon?: string | null };
  actor?: { displayName?: string } | null;
};

const seenNotificationIds = new Set<string>();
let firstPoll = true;
let heartbeat: ReturnType<typeof setInterval> | undefined;

/** The friends page marks what it has shown, so that it never pops up as a toast later. */
export function markNotificationSeen(id: string): void {
  seenNotificationIds.add(id);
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
    return;
  }
  await pollNotifications();
}

/** Restarts the heartbeat: 15 s while a game runs, 5 min while hidden, else 1 min. */
export function schedulePresence(): void {
  if (heartbeat !== undefined) clearInterval(heartbeat);
  const period =
    runningSlugs.value.size > 0 ? 15_000 : document.visibilityState === 'hidden' ? 300_000 : 60_000;
  heartbeat = setInterval(() => void sendPresence(), period);
}

export function stopPresence(): void {
  if (heartbeat !== undefined) clearInterval(heartbeat);
  heartbeat = undefined;
}

export async function pollNotifications(): Promise<void> {
  if (!signedIn.value) return;
  let r;
  try {
    r = await apiGet<{ notifications: Notification[] }>('/api/launcher/notifications');
  } catch {
    return;
  }
  if (r.status !== 200) return;
  const list = r.data?.notifications ?? [];
  unreadCount.value = list.filter((n) => !n.read).length;
  for (const n of list) {
    if (seenNotificationIds.has(n.id)) continue;
    seenNotificationIds.add(n.id);
    // What already waited when the launcher started is history, not news.
    if (firstPoll || n.read) continue;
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
  firstPoll = false;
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

/** For tests: forget what this run has seen. */
export function resetPresence(): void {
  stopPresence();
  seenNotificationIds.clear();
  firstPoll = true;
}
