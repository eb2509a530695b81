// Start-up of the main window and the two handlers of the back end's events.
import { batch } from '@preact/signals';
import { listen, type FirstAnswers } from './bridge';
import * as commands from './commands';
import { installFailureText } from './failures';
import { formatPlaytime, isLang, t, uiLanguage } from './i18n';
import { checkGameUpdates, schedulePresence, sendPresence, watchConnection } from './presence';
import {
  applyAuth,
  applyInstalled,
  applyReduceMotion,
  currentSettings,
  dismissLaunchFailure,
  fileJobOf,
  gameUpdates,
  launchGame,
  platformInfo,
  progressBySlug,
  loadMe,
  navigate,
  noteLaunchFailure,
  readAuth,
  refreshWineRunner,
  refreshInstalled,
  route,
  runningSlugs,
  showToast,
  signedIn,
  titleOf,
  toastError,
  withEntry,
  winePreparing,
  withoutEntry,
} from './state';
import { routeQuery } from './router';
import { later, store } from './store';
import type { GameState, PlatformInfo, Progress, Settings, WineState } from './types';

/**
 * A failure's event carries no byte counts; the bytes that came in before it are still what the
 * job got, and the row shows them (a retry continues from the partial file).
 */
function withBytesSoFar(p: Progress): Progress {
  if (p.phase !== 'error' || p.received > 0) return p;
  const before = progressBySlug.value.get(p.slug);
  if (!before) return p;
  return { ...p, received: before.received, total: before.total };
}

export function onInstallProgress(p: Progress): void {
  if (!p || typeof p.slug !== 'string') return;
  progressBySlug.value = withEntry(progressBySlug.value, p.slug, withBytesSoFar(p));
  switch (p.phase) {
    case 'done': {
      // Read before the refresh lands: an update keeps the title it already had, a first
      // install takes the title it was started with (the slug when the interface never knew it).
      const title = titleOf(p.slug);
      refreshInstalled().catch(toastError);
      gameUpdates.value = withoutEntry(gameUpdates.value, p.slug);
      // A repair that had to fetch the whole build may end as an install does, but the game was
      // ready to play before it, and the repair's own answer says what it did.
      if (fileJobOf(p.slug) === 'repair') break;
      showToast({
        kind: 'ok',
        title,
        body: t('installedOk'),
        action: { label: t('play'), run: () => void launchGame(p.slug) },
      });
      break;
    }
    case 'repaired':
      // A repair that fetched the whole build may have changed the recorded size.
      refreshInstalled().catch(toastError);
      break;
    case 'error': {
      const job = fileJobOf(p.slug);
      const title = job === 'verify' ? 'verifyFailed' : job === 'repair' ? 'repairFailed' : 'installFailed';
      showToast({ kind: 'err', title: t(title), body: job ? p.message : installFailureText(p.message) }, 8000);
      // The partial file the back end kept is what Retry continues from.
      if (!job) refreshInstalled().catch(toastError);
      break;
    }
    case 'paused':
    case 'cancelled':
      // So that the resume offer matches the partial download the back end keeps.
      refreshInstalled().catch(toastError);
      break;
  }
}

export function onGameState(p: GameState): void {
  if (!p || typeof p.slug !== 'string') return;
  const next = new Set(runningSlugs.value);
  if (p.running) next.add(p.slug);
  else next.delete(p.slug);
  runningSlugs.value = next;
  if (p.running) dismissLaunchFailure(p.slug);
  if (!p.running) {
    const title = titleOf(p.slug);
    refreshInstalled().catch(toastError);
    if (typeof p.message === 'string' && p.message) {
      // The runner gave up at once: what it said stays on the game's page.
      noteLaunchFailure(p.slug, p.message);
      showToast({ kind: 'err', title, body: t('launchFailed') }, 8000);
    } else {
      showToast({
        kind: 'info',
        title,
        body: t('sessionDone', { t: formatPlaytime(p.seconds ?? 0) }),
      });
    }
  }
  void sendPresence();
  schedulePresence();
}

/**
 * A quilmor:// link handed to the launcher: the back end parsed it and sends the route of its page,
 * or null for anything that is not exactly a known link, which does nothing but say so.
 */
export function onOpenLink(p: { route?: unknown } | null): void {
  const to = p?.route;
  if (typeof to !== 'string' || !to.startsWith('/')) {
    showToast({ kind: 'err', title: t('linkBad') });
    return;
  }
  navigate(to);
}

/** A launcher started with a link that is none opens on the store, and says so once. */
function noteStartLink(): void {
  if (routeQuery(route.value).get('link') !== 'bad') return;
  history.replaceState(null, '', '#/store');
  route.value = '/store';
  showToast({ kind: 'err', title: t('linkBad') });
}

export function onWineState(p: WineState): void {
  if (!p || typeof p.slug !== 'string') return;
  const next = new Set(winePreparing.value);
  if (p.preparing) next.add(p.slug);
  else next.delete(p.slug);
  winePreparing.value = next;
}

/**
 * The main window's start-up. A rejected command ends it where it stands: no subscriptions,
 * no heartbeat, no update checks for this document.
 */
export async function startUp(): Promise<void> {
  await loadLocalState();
  await startWork();
}

/**
 * What this machine knows without the network: the platform, the settings (the language among
 * them), the installed games, and whether a token is held (with the account last seen). The
 * window's first paint waits for it, so that it is drawn once, in the user's language, with the
 * user's account, not in English signed out and then again.
 */
export async function loadLocalState(): Promise<void> {
  const [platform, settings] = await Promise.all([
    commands.platform(),
    commands.settingsGet(),
  ]);
  applySettingsAndPlatform(platform, settings);
  await Promise.all([refreshInstalled(), readAuth()]);
}

/** The same from the answers the back end gave with the document: at once, with no round trip. */
export function applyLocalState(answers: FirstAnswers): void {
  applySettingsAndPlatform(answers.platform, answers.settings_get);
  applyInstalled(answers.installed_list);
  applyAuth(answers.auth_status);
}

function applySettingsAndPlatform(platform: PlatformInfo, settings: Settings): void {
  batch(() => {
    platformInfo.value = platform;
    currentSettings.value = settings;
    if (isLang(settings?.lang)) uiLanguage.value = settings.lang;
  });
  applyReduceMotion(!!settings?.reduceMotion);
}

/** The rest of the start-up: the store's word on the account, running games, subscriptions. */
export async function startWork(): Promise<void> {
  if (signedIn.value) await loadMe();

  const running = await commands.running();
  runningSlugs.value = new Set(running ?? []);

  const s = store();
  const { unlisten } = s.work;

  unlisten.push(listen<Progress>('install-progress', onInstallProgress));
  unlisten.push(listen<GameState>('game-state', onGameState));
  unlisten.push(listen<{ route?: unknown }>('open-link', onOpenLink));
  noteStartLink();
  unlisten.push(listen<WineState>('wine-state', onWineState));
  // Asked once the window is up: a version query runs a program and should not hold the first paint.
  void refreshWineRunner();

  schedulePresence();
  watchConnection();
  later(
    s,
    () => {
      void sendPresence();
      void checkGameUpdates();
    },
    1500,
  );
}
