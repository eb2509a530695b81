// The launcher's own update: the check (silent after start-up, or asked for on the settings
// page) and the install action the banner runs.
import * as commands from './commands';
import { t } from './i18n';
import { appUpdate, errorText, showToast, toastError } from './state';
import { store, storeSignal } from './store';

/** How long after start-up the silent check waits, so that it never competes with the first paint. */
export const SILENT_CHECK_DELAY_MS = 8000;

/** True while the offered launcher is being downloaded and installed. */
export const appUpdateInstalling = storeSignal((s) => s.appUpdateInstalling);

async function installAppUpdate(): Promise<void> {
  if (appUpdateInstalling.value) return;
  appUpdateInstalling.value = true;
  try {
    // The back end swaps in the new launcher and restarts it itself; a restart of our own here
    // would start a second launcher. On success the button therefore stays busy until we go.
    await commands.updaterDownloadAndInstall();
  } catch (err) {
    appUpdateInstalling.value = false;
    toastError(err);
  }
}

/**
 * The back end's answer to a check in a build that has no update key (developers' builds and the
 * distribution's package, which the system's package manager updates). It is not a failure: the
 * settings card says how such a build gets new versions instead.
 */
export const NO_SELF_UPDATE_TEXT = 'This build of Quilmor doesn’t update itself: updates come with your system’s updates';

/** False once a check has shown that this build never updates itself. */
export const selfUpdating = storeSignal((s) => s.selfUpdating);

/** A manual check reports every outcome; the silent one only ever raises the banner. */
export async function checkAppUpdate(manual: boolean): Promise<void> {
  let offer;
  try {
    offer = await commands.updaterCheck();
  } catch (err) {
    if (errorText(err) === NO_SELF_UPDATE_TEXT) {
      selfUpdating.value = false;
      return;
    }
    if (manual) toastError(err);
    return;
  }
  if (offer && typeof offer.version === 'string' && offer.version) {
    appUpdate.value = { version: offer.version, install: () => void installAppUpdate() };
  } else if (manual) {
    showToast({ kind: 'ok', title: t('upToDate') });
  }
}

/** Runs the silent check once, a while after the main window's start-up has finished. */
export function scheduleSilentAppUpdateCheck(): void {
  const { work } = store();
  if (work.silentUpdateCheck !== undefined) return;
  work.silentUpdateCheck = setTimeout(() => void checkAppUpdate(false), SILENT_CHECK_DELAY_MS);
}
