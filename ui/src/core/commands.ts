// Every back-end command the interface uses, each behind one typed function. Pages and shell
// pieces call these, never `invokeCommand` with a name of their own: a renamed command or a
// changed argument is then one edit here, and the compiler finds every caller.
import { invokeCommand, type InstallMeta } from './bridge';
import type { ApiEnvelope, Settings } from './types';

export type { InstallMeta };

// ---- the launcher's own commands ---------------------------------------------------------

export const platform = () => invokeCommand('platform');
export const settingsGet = () => invokeCommand('settings_get');
export const settingsSet = (settings: Settings) => invokeCommand('settings_set', { settings });
export const installedList = () => invokeCommand('installed_list');
export const running = () => invokeCommand('running');
/** A Windows build is asked for by name; otherwise the back end keeps the installed build or takes ours. */
export const install = (slug: string, meta: InstallMeta, platform?: string) =>
  invokeCommand('install', platform ? { slug, meta, platform } : { slug, meta });
export const installPause = (slug: string) => invokeCommand('install_pause', { slug });
export const installCancel = (slug: string) => invokeCommand('install_cancel', { slug });
export const launch = (slug: string) => invokeCommand('launch', { slug });
/** A Windows game's Wine folder (its saves) goes only with `deleteSaves`. */
export const uninstall = (slug: string, deleteSaves = false) =>
  invokeCommand('uninstall', deleteSaves ? { slug, deleteSaves } : { slug });
export const stop = (slug: string) => invokeCommand('stop', { slug });
export const wineRunner = () => invokeCommand('wine_runner');
/** Answers once every file is hashed; "install-progress" tells the bytes hashed meanwhile. */
export const verifyFiles = (slug: string) => invokeCommand('verify_files', { slug });
/** Answers once the damaged files are back; install_pause and install_cancel stop it. */
export const repairFiles = (slug: string) => invokeCommand('repair_files', { slug });
export const userFiles = (slug: string) => invokeCommand('user_files', { slug });
export const diskUsage = () => invokeCommand('disk_usage');
/** A game's folder, or the library folder when no slug is given. */
export const openFolder = (slug?: string) => invokeCommand('open_folder', { slug: slug ?? null });
export const openPlayer = (args: { slug: string; url: string; gameId: string; title: string }) =>
  invokeCommand('open_player', args);

export function api<T = any>(method: string, path: string, body?: unknown): Promise<ApiEnvelope<T>> {
  return invokeCommand('api', { method, path, body: body ?? null });
}

// ---- sign-in -----------------------------------------------------------------------------

export const authStart = () => invokeCommand('auth_start');
export const authPoll = (deviceCode: string) => invokeCommand('auth_poll', { deviceCode });
export const authStatus = () => invokeCommand('auth_status');
export const authLogout = () => invokeCommand('auth_logout');

// ---- the window shell's facilities -------------------------------------------------------

/** The chosen folder, or null when the user cancelled the picker. */
export const dialogPickFolder = (startDir: string | null) =>
  invokeCommand('dialog_pick_folder', { startDir });
/** The chosen program, or null when the user cancelled the picker. */
export const dialogPickFile = (startDir: string | null) => invokeCommand('dialog_pick_file', { startDir });
/** http and https addresses only; the back end refuses anything else. */
export const openUrl = (url: string) => invokeCommand('open_url', { url });
export const updaterCheck = () => invokeCommand('updater_check');
/** Downloads, verifies and swaps in the offered launcher, then restarts into it. */
export const updaterDownloadAndInstall = () => invokeCommand('updater_download_and_install');
export const appRestart = () => invokeCommand('app_restart');

export const windowMinimize = () => invokeCommand('window_minimize');
export const windowToggleMaximize = () => invokeCommand('window_toggle_maximize');
export const windowClose = () => invokeCommand('window_close');
export const windowStartDragging = () => invokeCommand('window_start_dragging');
export const windowSetFullscreen = (fullscreen: boolean) =>
  invokeCommand('window_set_fullscreen', { fullscreen });
export const windowIsFullscreen = () => invokeCommand('window_is_fullscreen');
