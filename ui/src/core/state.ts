// Shared state of the interface and the operations that fill it. The state itself lives in the
// current store (`store.ts`); the names here are views on it. Every map and set is replaced with
// a changed copy, never changed in place, so that readers see a new value and redraw.
import { batch } from '@preact/signals';
import * as commands from './commands';
import { isLang, tn, uiLanguage } from './i18n';
import { jobFinished, later, readonlyStoreSignal, store, storeSignal, type AfterSignIn, type FileCheck } from './store';
import { lookOfInstalled } from './types';
import type { ApiEnvelope, GameLook, Installed, InstalledList, Me, Progress, Settings, Toast } from './types';

export { uiLanguage };
export type { AfterSignIn, FileCheck };

export const route = storeSignal((s) => s.route);
export const platformInfo = storeSignal((s) => s.platformInfo);
export const currentSettings = storeSignal((s) => s.currentSettings);
export const signedIn = storeSignal((s) => s.signedIn);
export const me = storeSignal((s) => s.me);
export const installedBySlug = storeSignal((s) => s.installedBySlug);
export const pausedBytes = storeSignal((s) => s.pausedBytes);
export const progressBySlug = storeSignal((s) => s.progressBySlug);
export const runningSlugs = storeSignal((s) => s.runningSlugs);
export const isOffline = storeSignal((s) => s.isOffline);
export const unreadCount = storeSignal((s) => s.unreadCount);
export const gameUpdates = storeSignal((s) => s.gameUpdates);
export const appUpdate = storeSignal((s) => s.appUpdate);
export const paletteOpen = storeSignal((s) => s.paletteOpen);
export const toastList = storeSignal((s) => s.toastList);
export const wineRunner = storeSignal((s) => s.wineRunner);
export const winePreparing = storeSignal((s) => s.winePreparing);
export const launchFailures = storeSignal((s) => s.launchFailures);
export const fileChecks = storeSignal((s) => s.fileChecks);
export const storePlaytime = storeSignal((s) => s.storePlaytime);
export const activeDownloadCount = readonlyStoreSignal((s) => s.activeDownloadCount);

/** Whether a job is working on the game now: queued or moving, not paused and not over. */
export function jobUnderWay(p: Progress | undefined): boolean {
  return !!p && !jobFinished(p.phase) && p.phase !== 'paused';
}

// ---- map helpers -------------------------------------------------------------------------

export function withEntry<K, V>(map: Map<K, V>, key: K, value: V): Map<K, V> {
  const copy = new Map(map);
  copy.set(key, value);
  return copy;
}

export function withoutEntry<K, V>(map: Map<K, V>, key: K): Map<K, V> {
  if (!map.has(key)) return map;
  const copy = new Map(map);
  copy.delete(key);
  return copy;
}

/** Most recently played first, never-played last, equal times by title. */
export function installedInPlayOrder(map: Map<string, Installed>): Installed[] {
  return [...map.values()].sort(
    (a, b) => (b.lastPlayedAt || 0) - (a.lastPlayedAt || 0) || a.title.localeCompare(b.title),
  );
}

// ---- bridge wrappers ---------------------------------------------------------------------

export function apiCall<T = any>(method: string, path: string, body?: unknown): Promise<ApiEnvelope<T>> {
  return commands.api<T>(method, path, body);
}

export function apiGet<T = any>(path: string): Promise<ApiEnvelope<T>> {
  return apiCall<T>('GET', path);
}

// ---- navigation --------------------------------------------------------------------------

/** Going to the route already shown adds no history entry. */
export function navigate(path: string): void {
  if (route.value === path) return;
  location.hash = path;
}

export function goBack(): void {
  if (history.length > 1) history.back();
  else navigate('/store');
}

// ---- toasts ------------------------------------------------------------------------------

/** At most four toasts show at once: a new one pushes out the oldest. */
export function showToast(toast: Omit<Toast, 'id'>, ms = 4500): Toast {
  const s = store();
  const shown: Toast = { ...toast, id: Date.now() + Math.random() };
  s.toastList.value = [...s.toastList.value.slice(-3), shown];
  later(
    s,
    () => {
      s.toastList.value = s.toastList.value.filter((x) => x.id !== shown.id);
    },
    ms,
  );
  return shown;
}

/**
 * A refused or failed command as the user sees it: the back end's own text, which says what went
 * wrong and, where it can, what to do about it.
 */
export function toastError(err: unknown): void {
  showToast({ kind: 'err', title: errorText(err) });
}

// ---- shared operations -------------------------------------------------------------------

export async function refreshInstalled(): Promise<void> {
  applyInstalled(await commands.installedList());
}

/** Takes in the back end's list of installed games and paused downloads. */
export function applyInstalled(list: InstalledList): void {
  const { startedLooks } = store();
  // A download from an earlier run is shown as the game it was started as, where the back end
  // kept that; what this run started has the newer word.
  for (const p of list.paused ?? []) {
    if (p.title && !startedLooks.has(p.slug)) {
      startedLooks.set(p.slug, {
        id: '',
        slug: p.slug,
        title: p.title,
        coverUrl: p.coverUrl ?? null,
        coverGradient: p.coverGradient ?? '',
        glyph: p.glyph ?? '🎮',
      });
    }
  }
  batch(() => {
    installedBySlug.value = new Map((list.installed ?? []).map((g) => [g.slug, g]));
    pausedBytes.value = new Map((list.paused ?? []).map((p) => [p.slug, p.received]));
  });
}

export async function refreshAuth(): Promise<void> {
  if (!(await readAuth())) return;
  await loadMe();
}

/** Nothing of the account stays on screen once it is gone: no badge, no counts of its library. */
function signOutLocally(): void {
  batch(() => {
    signedIn.value = false;
    me.value = null;
    unreadCount.value = 0;
    storePlaytime.value = new Map();
  });
  forgetAccount();
}

/**
 * Whether a token is held, answered on this machine; with one, the account the store last
 * described stands in until the store answers again, so that the window opens showing it.
 */
export async function readAuth(): Promise<boolean> {
  return applyAuth(!!(await commands.authStatus()));
}

/** Whether a token is held, as the back end said: with one, the account last seen is shown. */
export function applyAuth(held: boolean): boolean {
  batch(() => {
    signedIn.value = held;
    if (!held) {
      signOutLocally();
    } else if (!me.value) {
      me.value = rememberedAccount();
      if (me.value) unreadCount.value = me.value.unread ?? 0;
    }
  });
  return held;
}

// The last account summary the store gave, kept in the document's own storage (the data folder's
// web view profile). It is only ever shown while a token is held, and goes with the token.
const ACCOUNT_KEY = 'quilmor.account';

function rememberedAccount(): Me | null {
  try {
    const text = localStorage.getItem(ACCOUNT_KEY);
    const data = text ? (JSON.parse(text) as Me) : null;
    return data && typeof data === 'object' && data.user && typeof data.user === 'object' ? data : null;
  } catch {
    return null;
  }
}

function rememberAccount(data: Me | null): void {
  try {
    if (data) localStorage.setItem(ACCOUNT_KEY, JSON.stringify(data));
  } catch {
    // A full or refused storage only costs the next start its early account.
  }
}

function forgetAccount(): void {
  try {
    localStorage.removeItem(ACCOUNT_KEY);
  } catch {
    // Nothing kept, nothing to forget.
  }
}

/**
 * Learns the account from the store: 401 signs the interface out, 200 brings the summary, any
 * other answer leaves what was known.
 */
export async function loadMe(): Promise<void> {
  const r = await apiGet<Me>('/api/launcher/me');
  batch(() => {
    isOffline.value = !!r.offline;
    if (r.status === 401) {
      signOutLocally();
    } else if (r.status === 200) {
      signedIn.value = true;
      me.value = r.data;
      unreadCount.value = r.data?.unread ?? 0;
      rememberAccount(r.data);
    }
  });
}

/**
 * The player window's way to learn the account: it may not ask the back end whether a token is
 * held (`auth_status` is the main window's), but it may call the store, and the store's answer
 * to "/api/launcher/me" says as much — a token the store still accepts.
 */
export function refreshPlayerAccount(): Promise<void> {
  return loadMe();
}

export function applyReduceMotion(on: boolean): void {
  document.documentElement.classList.toggle('reduce-motion', on);
}

export async function saveSettings(record: Settings): Promise<Settings> {
  const stored = await commands.settingsSet(record);
  currentSettings.value = stored;
  if (isLang(record.lang)) uiLanguage.value = record.lang;
  return stored;
}

/**
 * Installs, updates and resumes alike; the bar shows "Starting…" before the back end answers.
 * `platform` "WINDOWS" asks for the game's Windows build, which runs with Wine.
 */
export function startInstall(given: GameLook, platform?: string): void {
  const slug = given.slug;
  // A title that is only the slug is what a caller sends when it knows nothing better.
  const knowsLook = !!given.title && given.title !== slug;
  const { startedLooks } = store();
  if (knowsLook) startedLooks.set(slug, given);
  const game = knowsLook ? given : startedLooks.get(slug) ?? given;
  batch(() => {
    progressBySlug.value = withEntry(progressBySlug.value, slug, {
      slug,
      phase: 'queued',
      received: pausedBytes.value.get(slug) ?? 0,
      total: 0,
      bytesPerSec: 0,
      message: '',
    });
    // The files the old report named are replaced, or another build's.
    fileChecks.value = withoutEntry(fileChecks.value, slug);
  });
  const meta = {
    coverUrl: game.coverUrl ?? null,
    coverGradient: game.coverGradient ?? '',
    glyph: game.glyph ?? '',
    title: game.title,
  };
  // The job's course arrives as install-progress events; the call itself only starts it. A call
  // refused before any job began sends no event, so its bar would stay at "Starting…" for good.
  commands.install(slug, meta, platform).catch((err) => {
    if (progressBySlug.value.get(slug)?.phase === 'queued') {
      progressBySlug.value = withoutEntry(progressBySlug.value, slug);
    }
    toastError(err);
  });
}

/** Asks the back end which Wine runner it would use now. */
export async function refreshWineRunner(): Promise<void> {
  try {
    wineRunner.value = await commands.wineRunner();
  } catch {
    // A runner the back end cannot name is one no Windows build can start with: drawn as none
    // found, which is where the page says what such a game needs and settings offer a choice.
    wineRunner.value = null;
  }
}

export function noteLaunchFailure(slug: string, message: string): void {
  launchFailures.value = withEntry(launchFailures.value, slug, message);
}

export function dismissLaunchFailure(slug: string): void {
  launchFailures.value = withoutEntry(launchFailures.value, slug);
}

export async function stopGame(slug: string): Promise<void> {
  try {
    await commands.stop(slug);
  } catch (err) {
    toastError(err);
  }
}

export function pauseInstall(slug: string): void {
  commands.installPause(slug).catch(toastError);
}

export function cancelInstall(slug: string): void {
  commands.installCancel(slug).catch(toastError);
}

export async function launchGame(slug: string): Promise<void> {
  dismissLaunchFailure(slug);
  try {
    await commands.launch(slug);
  } catch (err) {
    // The first line is the notice; the whole text, with a runner's output, stays on the game's page.
    const text = errorText(err);
    noteLaunchFailure(slug, text);
    showToast({ kind: 'err', title: text.split('\n')[0] });
  } finally {
    // The back end says when it starts preparing; a failure may leave no word that it stopped.
    if (winePreparing.value.has(slug)) {
      const next = new Set(winePreparing.value);
      next.delete(slug);
      winePreparing.value = next;
    }
  }
}

/** Tells the caller whether the game is gone. */
export async function uninstallGame(slug: string, deleteSaves = false): Promise<boolean> {
  try {
    const answer = await commands.uninstall(slug, deleteSaves);
    // The folder was not ours and stayed where it was: the user should know it is still there.
    if (answer?.message) showToast({ kind: 'info', title: answer.message });
  } catch (err) {
    toastError(err);
    return false;
  }
  fileChecks.value = withoutEntry(fileChecks.value, slug);
  // A failed start of a game that is gone is no longer news.
  dismissLaunchFailure(slug);
  await refreshInstalled().catch(toastError);
  return true;
}

// ---- verify and repair -------------------------------------------------------------------

function setCheck(slug: string, check: FileCheck): void {
  fileChecks.value = withEntry(fileChecks.value, slug, check);
}

/** Which file job the newest progress of a game belongs to: one under way, or one that failed. */
export function fileJobOf(slug: string): 'verify' | 'repair' | null {
  const check = fileChecks.value.get(slug);
  switch (check?.step) {
    case 'verifying':
      return 'verify';
    case 'repairing':
      return 'repair';
    case 'failed':
      return check.job;
    default:
      return null;
  }
}

/** The bar shows "Starting…" until the back end's first event, as for an install. */
function startFileJob(slug: string, check: FileCheck): void {
  batch(() => {
    setCheck(slug, check);
    progressBySlug.value = withEntry(progressBySlug.value, slug, {
      slug,
      phase: 'queued',
      received: 0,
      total: 0,
      bytesPerSec: 0,
      message: '',
    });
  });
}

/**
 * Once the command has answered, the job is over whatever its events said: a refusal before the
 * job began, or an answer that needed no job, sends no closing event, and the bar would stay up
 * in place of Play for good. A paused job stays as it is, to be resumed.
 */
function endFileJob(slug: string, closing: 'verified' | 'repaired' | null): void {
  const p = progressBySlug.value.get(slug);
  if (!p || !jobUnderWay(p)) return;
  progressBySlug.value = closing
    ? withEntry(progressBySlug.value, slug, { ...p, phase: closing, received: p.total, bytesPerSec: 0 })
    : withoutEntry(progressBySlug.value, slug);
}

/** Hashes the game's files against the list its build left; the answer lands in `fileChecks`. */
export async function verifyGame(slug: string): Promise<void> {
  startFileJob(slug, { step: 'verifying' });
  try {
    const answer = await commands.verifyFiles(slug);
    const report = { files: answer.files, damaged: answer.damaged ?? [] };
    batch(() => {
      endFileJob(slug, 'verified');
      setCheck(slug, { step: 'verified', report });
    });
  } catch (err) {
    batch(() => {
      endFileJob(slug, null);
      setCheck(slug, { step: 'failed', job: 'verify', message: errorText(err), report: null });
    });
  }
}

/**
 * Fetches the damaged files again. When the store serves a newer build than the one installed,
 * the old files are no longer to be had: the update is offered instead.
 */
export async function repairGame(slug: string): Promise<void> {
  const before = fileChecks.value.get(slug);
  const report = before && 'report' in before ? before.report : null;
  startFileJob(slug, { step: 'repairing', report });
  try {
    const answer = await commands.repairFiles(slug);
    if (answer.status === 'update') {
      batch(() => {
        endFileJob(slug, null);
        gameUpdates.value = withEntry(gameUpdates.value, slug, answer.version);
        setCheck(slug, { step: 'update', version: answer.version });
      });
      return;
    }
    batch(() => {
      endFileJob(slug, 'repaired');
      setCheck(slug, { step: 'repaired', repaired: answer.repaired });
    });
    showToast({ kind: 'ok', title: titleOf(slug), body: tn('filesRepaired', answer.repaired) });
  } catch (err) {
    batch(() => {
      endFileJob(slug, null);
      setCheck(slug, { step: 'failed', job: 'repair', message: errorText(err), report });
    });
  }
}

export function errorText(err: unknown): string {
  if (typeof err === 'string' && err) return err;
  if (err instanceof Error && err.message) return err.message;
  return 'Error';
}

/** The store's own words for an answer other than 200: the `error` member it sent, if any. */
export function refusalText(r: ApiEnvelope<unknown>): string {
  const said = (r.data as { error?: unknown } | null)?.error;
  return typeof said === 'string' && said ? said : 'Error';
}

/** The installed title when there is one, else the title an install was started with, else the slug. */
export function titleOf(slug: string): string {
  return installedBySlug.value.get(slug)?.title ?? store().startedLooks.get(slug)?.title ?? slug;
}

/**
 * Title and art of a game that has a job: the installed record's, else the look its install was
 * started with, else only the slug (a download paused in an earlier run that nothing here knew).
 */
export function lookOf(slug: string): GameLook {
  const installed = installedBySlug.value.get(slug);
  if (installed) return lookOfInstalled(installed);
  return store().startedLooks.get(slug) ?? { id: '', slug, title: slug, coverUrl: null, coverGradient: '', glyph: '🎮' };
}

/**
 * The playtime shown for a game, the same on every page: the launcher's own count and the
 * store's may each be behind the other (a session not yet reported, play on another machine).
 */
export function shownPlaytime(localSeconds: number | null | undefined, storeSeconds: number | null | undefined): number {
  return Math.max(localSeconds || 0, storeSeconds || 0);
}

export function noteStorePlaytime(entries: { slug: string; playtimeSeconds?: number }[]): void {
  let changed = false;
  const next = new Map(storePlaytime.value);
  for (const e of entries) {
    if (typeof e.playtimeSeconds !== 'number') continue;
    if (next.get(e.slug) === e.playtimeSeconds) continue;
    next.set(e.slug, e.playtimeSeconds);
    changed = true;
  }
  if (changed) storePlaytime.value = next;
}

export function signInFor(then: AfterSignIn): void {
  store().afterSignIn = then;
  navigate('/login');
}

export function takeAfterSignIn(): AfterSignIn | null {
  const s = store();
  const then = s.afterSignIn;
  s.afterSignIn = null;
  return then;
}

/** Each opening starts afresh: the palette is drawn only while open, so its text and choice go with it. */
export function openPalette(): void {
  paletteOpen.value = true;
}

export function closePalette(): void {
  paletteOpen.value = false;
}

export function togglePalette(): void {
  paletteOpen.value = !paletteOpen.value;
}
