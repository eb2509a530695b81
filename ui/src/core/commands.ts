// Every back-end command the interface uses, each behind one typed function. Pages and shell
// pieces call these, never `invokeCommand` with a name of their own: a renamed command or a
// changed argument is then one edit here, and the compiler finds every caller.
import { invokeCommand } from './bridge';
import type {
  ApiEnvelope,
  DeviceAuthorization,
  DiskUsage,
  InstalledList,
  PlatformInfo,
  PollResult,
  Settings,
  UpdateOffer,
} from './types';

/** What `install` keeps of the game's look for the installed record. */
export type InstallMeta = { coverUrl: string | null; coverGradient: string; glyph: string; title: string };

// ---- the launcher's own commands ---------------------------------------------------------

export const platform = () => invokeCommand<PlatformInfo>('platform');
export const settingsGet = () => invokeCommand<Settings>('settings_get');
export const settingsSet = (settings: Settings) => invokeCommand<Settings>('settings_set', { settings });
export const installedList = () => invokeCommand<InstalledList>('installed_list');
export const running = () => invokeCommand<string[]>('running');
export const install = (slug: string, meta: InstallMeta) => invokeCommand<null>('install', { slug, meta });
export const installPause = (slug: string) => invokeCommand<null>('install_pause', { slug });
export const installCancel = (slug: string) => invokeCommand<null>('install_cancel', { slug });
export const launch = (slug: string) => invokeCommand<null>('launch', { slug });
export const uninstall = (slug: string) => invokeCommand<null>('uninstall', { slug });
export const diskUsage = () => invokeCommand<DiskUsage>('disk_usage');
/** A game's folder, or the library folder when no slug is given. */
export const openFolder = (slug?: string) => invokeCommand<null>('open_folder', { slug: slug ?? null });
export const openPlayer = (args: { slug: string; url: string | null | undefined; gameId: string; title: string }) =>
  invokeCommand<null>('open_player', args);

export function api<T = any>(method: string, path: string, body?: unknown): Promise<ApiEnvelope<T>> {
  return invokeCommand<ApiEnvelope<T>>('api', { method, path, body: body ?? null });
}

// ---- sign-in -----------------------------------------------------------------------------

export const authStart = () => invokeCommand<DeviceAuthorization>('auth_start');
export const authPoll = (deviceCode: string) => invokeCommand<PollResult>('auth_poll', { deviceCode });
export const authStatus = () => invokeCommand<boolean>('auth_status');
export const authLogout = () => invokeCommand<null>('auth_logout');

// ---- the window shell's facilities -------------------------------------------------------

/** The chosen folder, or null when the user cancelled the picker. */
export const dialogPickFolder = (startDir: string | null) =>
  invokeCommand<string | null>('dialog_pick_folder', { startDir });
/** http and https addresses only; the back end refuses anything else. */
export const openUrl = (url: string) => invokeCommand<null>('open_url', { url });
export const updaterCheck = () => invokeCommand<UpdateOffer | null>('updater_check');
/** Downloads, verifies and swaps in the offered launcher, then restarts into it. */
export const updaterDownloadAndInstall = () => invokeCommand<null>('updater_download_and_install');
export const appRestart = () => invokeCommand<null>('app_restart');

export const windowMinimize = () => invokeCommand<null>('window_minimize');
export const windowToggleMaximize = () => invokeCommand<null>('window_toggle_maximize');
export const windowClose = () => invokeCommand<null>('window_close');
export const windowStartDragging = () => invokeCommand<null>('window_start_dragging');
export const windowSetFullscreen = (fullscreen: boolean) =>
  invokeCommand<null>('window_set_fullscreen', { fullscreen });
export const windowIsFullscreen = () => invokeCommand<boolean>('window_is_fullscreen');
