// The one module that talks to the back end.
//
// The native relay lives in another script world, so everything crosses as DOM custom events
// whose detail is JSON text (objects would not survive the trip between worlds, and parsing text
// on the native side is far cheaper than walking JavaScript objects):
//   call:   window 'quilmor:invoke'  detail = {"id":N,"cmd":"name","args":{...}}
//   answer: window 'quilmor:reply'   detail = {"id":N,"ok":true,"result":...}
//                                          or {"id":N,"ok":false,"error":"text"}
//   event:  window 'quilmor:event'   detail = {"event":"install-progress","payload":{...}}
// The back end answers every call exactly once, so a pending promise never leaks.

import type {
  ApiEnvelope,
  DeviceAuthorization,
  DiskUsage,
  InstalledList,
  PlatformInfo,
  PollResult,
  RepairResult,
  Settings,
  UpdateOffer,
  UserFiles,
  VerifyReport,
  WineRunner,
} from './types';

/** What `install` keeps of the game's look for the installed record. */
export type InstallMeta = { coverUrl: string | null; coverGradient: string; glyph: string; title: string };

type None = Record<string, never>;

/**
 * Every command the back end answers: its arguments and its result, and `player: true` where the
 * player window may call it too (every other command is the main window's alone). The one place
 * where a command's name and shape are written down on this side; the back end's table is the
 * other, and `commandMap.test.ts` fails when the two tell a name, an argument or a window apart.
 */
export interface CommandMap {
  // The launcher's own commands.
  api: { args: { method: string; path: string; body: unknown }; result: ApiEnvelope; player: true };
  auth_start: { args: None; result: DeviceAuthorization };
  auth_poll: { args: { deviceCode: string }; result: PollResult };
  auth_status: { args: None; result: boolean };
  auth_logout: { args: None; result: null };
  /** `platform` "WINDOWS" installs the Windows build (run with Wine); without it the back end picks. */
  install: { args: { slug: string; meta: InstallMeta; platform?: string }; result: null };
  install_pause: { args: { slug: string }; result: null };
  install_cancel: { args: { slug: string }; result: null };
  installed_list: { args: None; result: InstalledList };
  disk_usage: { args: None; result: DiskUsage };
  /** A message when the record went but its folder, not made by us, stayed. */
  uninstall: { args: { slug: string; deleteSaves?: boolean }; result: null | { message: string } };
  verify_files: { args: { slug: string }; result: VerifyReport };
  repair_files: { args: { slug: string }; result: RepairResult };
  user_files: { args: { slug: string }; result: UserFiles };
  /** Without a slug the library folder opens. */
  open_folder: { args: { slug: string | null }; result: null };
  launch: { args: { slug: string }; result: null };
  running: { args: None; result: string[] };
  stop: { args: { slug: string }; result: null };
  wine_runner: { args: None; result: WineRunner };
  open_player: { args: { slug: string; url: string; gameId: string; title: string }; result: null };
  settings_get: { args: None; result: Settings };
  settings_set: { args: { settings: Settings }; result: Settings };
  platform: { args: None; result: PlatformInfo; player: true };
  app_quit: { args: None; result: null };
  // The window shell's facilities.
  window_minimize: { args: None; result: null };
  window_toggle_maximize: { args: None; result: null };
  window_close: { args: None; result: null; player: true };
  window_hide: { args: None; result: null };
  window_show: { args: None; result: null };
  window_start_dragging: { args: None; result: null };
  window_set_fullscreen: { args: { fullscreen: boolean }; result: null; player: true };
  window_is_fullscreen: { args: None; result: boolean; player: true };
  /** The chosen folder, or null when the user cancelled the picker. */
  dialog_pick_folder: { args: { startDir: string | null }; result: string | null };
  dialog_pick_file: { args: { startDir: string | null }; result: string | null };
  open_url: { args: { url: string }; result: null };
  app_restart: { args: None; result: null };
  updater_check: { args: None; result: UpdateOffer | null };
  updater_download_and_install: { args: None; result: null };
}

export type CommandName = keyof CommandMap;
export type ArgsOf<K extends CommandName> = CommandMap[K]['args'];
export type ResultOf<K extends CommandName> = CommandMap[K]['result'];

type Pending = { resolve: (value: unknown) => void; reject: (reason: string) => void };
type Handler = (payload: any) => void;

const pending = new Map<number, Pending>();
const handlers = new Map<string, Set<Handler>>();
let lastId = 0;

function parse(detail: unknown): any {
  if (typeof detail !== 'string') return null;
  try {
    return JSON.parse(detail);
  } catch {
    // Not a message of the relay's, which only ever sends JSON text: nothing to answer or tell.
    return null;
  }
}

window.addEventListener('quilmor:reply', (e) => {
  const msg = parse((e as CustomEvent).detail);
  if (!msg || typeof msg.id !== 'number') return;
  const call = pending.get(msg.id);
  if (!call) return;
  pending.delete(msg.id);
  if (msg.ok) call.resolve(msg.result ?? null);
  else call.reject(typeof msg.error === 'string' ? msg.error : String(msg.error ?? 'Error'));
});

window.addEventListener('quilmor:event', (e) => {
  const msg = parse((e as CustomEvent).detail);
  if (!msg || typeof msg.event !== 'string') return;
  const set = handlers.get(msg.event);
  if (!set) return;
  // A copy, so that a handler that unsubscribes itself does not disturb the walk.
  for (const h of [...set]) {
    try {
      h(msg.payload);
    } catch (err) {
      console.error(err);
    }
  }
});

/** Calls a back-end command; rejects with the back end's message text. */
export function invokeCommand<K extends CommandName>(
  cmd: K,
  ...rest: ArgsOf<K> extends None ? [] : [args: ArgsOf<K>]
): Promise<ResultOf<K>> {
  const id = ++lastId;
  const args = rest[0] ?? {};
  return new Promise<ResultOf<K>>((resolve, reject) => {
    // Registered before dispatching: a relay may answer synchronously.
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    window.dispatchEvent(
      new CustomEvent('quilmor:invoke', { detail: JSON.stringify({ id, cmd, args }) }),
    );
  });
}

/** What the main window's document reads before its first paint, as those commands answer it. */
export type FirstAnswers = {
  platform: ResultOf<'platform'>;
  settings_get: ResultOf<'settings_get'>;
  installed_list: ResultOf<'installed_list'>;
  auth_status: ResultOf<'auth_status'>;
};

/**
 * The answers the back end gave this document with its first load, ahead of the calls; null when
 * it gave none (a later load, the player window) or they are not whole. A document can take them
 * once: asked again, the relay's world has nothing more to give.
 */
export function takeFirstAnswers(): FirstAnswers | null {
  let text: unknown = null;
  const take = (e: Event) => {
    text = (e as CustomEvent).detail;
  };
  // The answering script dispatches its event while this one is being dispatched.
  window.addEventListener('quilmor:first-answers', take);
  window.dispatchEvent(new CustomEvent('quilmor:ask-first-answers'));
  window.removeEventListener('quilmor:first-answers', take);
  const got = parse(text);
  if (!got || typeof got !== 'object') return null;
  const whole =
    got.platform && typeof got.platform === 'object' &&
    got.settings_get && typeof got.settings_get === 'object' &&
    got.installed_list && typeof got.installed_list === 'object' &&
    typeof got.auth_status === 'boolean';
  return whole ? (got as FirstAnswers) : null;
}

/** Subscribes to a back-end event; returns the function that unsubscribes. */
export function listen<T = any>(event: string, handler: (payload: T) => void): () => void {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  const h = handler as Handler;
  set.add(h);
  return () => {
    set!.delete(h);
  };
}
