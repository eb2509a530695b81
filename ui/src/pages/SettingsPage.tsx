import { useRef, useState } from 'preact/hooks';
import { Avatar } from '../components/Avatar';
import { checkAppUpdate, selfUpdating } from '../core/appUpdate';
import { authLogout, dialogPickFile, dialogPickFolder, openFolder } from '../core/commands';
import { isLang, t, uiLanguage, type Key, type Lang } from '../core/i18n';
import {
  applyReduceMotion,
  currentSettings,
  me,
  navigate,
  platformInfo,
  refreshAuth,
  refreshWineRunner,
  saveSettings,
  signedIn,
  toastError,
  wineRunner,
} from '../core/state';
import type { Settings } from '../core/types';

const LANGUAGES: { value: Lang; label: string }[] = [
  { value: 'en', label: 'English' },
  { value: 'cz', label: 'Čeština' },
];

type Flag = 'autoUpdateGames' | 'closeToTray' | 'reduceMotion';

const SWITCHES: { field: Flag; label: Key }[] = [
  { field: 'autoUpdateGames', label: 'autoUpdate' },
  { field: 'closeToTray', label: 'closeToTray' },
  { field: 'reduceMotion', label: 'reduceMotion' },
];

function AccountCard() {
  const account = signedIn.value ? me.value : null;
  const signOut = async () => {
    try {
      await authLogout();
    } catch (err) {
      toastError(err);
      return;
    }
    try {
      await refreshAuth();
    } catch (err) {
      toastError(err);
    }
    navigate('/store');
  };
  return (
    <section class="card">
      <h3>{t('account')}</h3>
      {account ? (
        <div class="acct">
          <Avatar user={account.user} size={44} />
          <div class="grow">
            <b>{account.user.displayName}</b>
            <div class="small muted">
              @{account.user.username ?? ''} · 🏆 {account.achievements ?? 0} · {account.points ?? 0} {t('points')}
            </div>
          </div>
          <button type="button" class="btn sm ghost" data-testid="signout" onClick={() => void signOut()}>
            {t('signOut')}
          </button>
        </div>
      ) : (
        <button type="button" class="btn primary" onClick={() => navigate('/login')}>
          {t('signIn')}
        </button>
      )}
    </section>
  );
}

export function SettingsPage() {
  const [checking, setChecking] = useState(false);
  // A refused save changes no signal, so the page is told to draw again: a switch the user
  // flipped then shows the saved state once more.
  const [, setRedraws] = useState(0);
  // Saves go one after another, each merged into the record the previous one left, so that two
  // quick changes cannot overwrite each other with a stale copy.
  const saving = useRef<Promise<void>>(Promise.resolve());

  const settings = currentSettings.value;
  if (!settings) return null;

  const save = (change: Partial<Settings>) => {
    saving.current = saving.current.then(async () => {
      const saved = currentSettings.value;
      if (!saved) return;
      try {
        await saveSettings({ ...saved, ...change });
      } catch (err) {
        toastError(err);
        setRedraws((n) => n + 1);
      }
    });
  };

  const chooseLanguage = (lang: Lang) => {
    uiLanguage.value = lang;
    if (lang !== currentSettings.value?.lang) save({ lang });
  };

  const flip = (field: Flag, on: boolean) => {
    if (field === 'reduceMotion') applyReduceMotion(on);
    save({ [field]: on });
  };

  const pickLibrary = async () => {
    let path: string | null;
    try {
      path = await dialogPickFolder(settings.libraryDir || null);
    } catch (err) {
      toastError(err);
      return;
    }
    if (typeof path === 'string' && path) save({ libraryDir: path });
  };

  const pickRunner = async () => {
    let path: string | null;
    try {
      const now = wineRunner.value?.path;
      path = await dialogPickFile(now ? now.slice(0, now.lastIndexOf('/')) || '/' : null);
    } catch (err) {
      toastError(err);
      return;
    }
    if (typeof path !== 'string' || !path) return;
    save({ wineRunner: path });
    // The back end refuses a file it cannot run; the runner shown is whichever it keeps.
    await saving.current;
    await refreshWineRunner();
  };

  const checkUpdates = async () => {
    setChecking(true);
    try {
      await checkAppUpdate(true);
    } finally {
      setChecking(false);
    }
  };

  const info = platformInfo.value;
  // A record that names no language yet (a first start) follows the system's: mark that one.
  const shownLang = isLang(settings.lang) ? settings.lang : uiLanguage.value;
  return (
    <div class="page settings">
      <h1>{t('settings')}</h1>
      <AccountCard />

      <section class="card">
        <h3>{t('language')}</h3>
        <div class="seg" role="group" aria-label={t('language')}>
          {LANGUAGES.map(({ value, label }) => (
            <button
              key={value}
              type="button"
              class={shownLang === value ? 'on' : ''}
              aria-pressed={shownLang === value}
              data-testid={`lang-${value}`}
              onClick={() => chooseLanguage(value)}
            >
              {label}
            </button>
          ))}
        </div>
      </section>

      <section class="card">
        <h3>{t('libraryFolder')}</h3>
        <div class="folderrow">
          <span class="mono grow" title={settings.libraryDir} data-testid="library-dir">
            {settings.libraryDir}
          </span>
          <button type="button" class="btn sm ghost" data-testid="pick-library" onClick={() => void pickLibrary()}>
            {t('change')}
          </button>
          <button
            type="button"
            class="btn sm ghost"
            aria-label={t('openFolder')}
            title={t('openFolder')}
            onClick={() => openFolder().catch(toastError)}
          >
            📁
          </button>
        </div>
      </section>

      <section class="card" data-testid="windows-games">
        <h3>{t('windowsGames')}</h3>
        {wineRunner.value === undefined ? (
          <p class="muted small">…</p>
        ) : (
          <div class="folderrow">
            {wineRunner.value ? (
              <span class="grow" data-testid="wine-runner">
                <span class="mono" title={wineRunner.value.path}>
                  {wineRunner.value.path}
                </span>
                <span class="muted small">
                  {' · '}
                  {wineRunner.value.version ?? t('wineNoVersion')}
                  {' · '}
                  {t(wineRunner.value.fromSettings ? 'wineFromSettings' : 'wineFromPath')}
                </span>
              </span>
            ) : (
              <span class="grow" data-testid="wine-runner-none">
                {t('wineNotFound')} · <span class="mono">{t('wineHint')}</span>
              </span>
            )}
            <button type="button" class="btn sm ghost" data-testid="pick-runner" onClick={() => void pickRunner()}>
              {t('change')}
            </button>
          </div>
        )}
      </section>

      <section class="card toggles">
        {SWITCHES.map(({ field, label }) => (
          <label key={field} class="toggle">
            <input
              type="checkbox"
              checked={settings[field]}
              data-testid={`switch-${field}`}
              onChange={(e) => flip(field, e.currentTarget.checked)}
            />
            <span class="tsw" aria-hidden="true" />
            <span>{t(label)}</span>
          </label>
        ))}
      </section>

      <section class="card">
        <h3>{t('appVersion')}</h3>
        <div class="folderrow">
          <span class="grow" data-testid="app-version">
            Quilmor {info.version} · {info.platform.toLowerCase()}
          </span>
          {selfUpdating.value ? (
            <button type="button" class="btn sm ghost" disabled={checking} onClick={() => void checkUpdates()}>
              {t('checkUpdates')}
            </button>
          ) : null}
        </div>
        {selfUpdating.value ? null : (
          <p class="small" data-testid="updates-by-system">
            {t('updatesBySystem')}
          </p>
        )}
      </section>
      {/* The whole window's keys, not the version's: a line of its own below the cards. */}
      <p class="small muted kbdhint">{t('keyboardHint')}</p>
    </div>
  );
}
