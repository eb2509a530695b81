import { act, fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it } from 'vitest';
import { uiLanguage } from '../core/i18n';
import { currentSettings, me, platformInfo, route, signedIn, toastList, wineRunner } from '../core/state';
import type { Settings } from '../core/types';
import { installNative, settle, type Call, type Commands } from '../test/native';
import { SettingsPage } from './SettingsPage';

const saved: Settings = {
  libraryDir: '/home/ada/Quilmor',
  lang: 'en',
  closeToTray: false,
  reduceMotion: false,
  autoUpdateGames: true,
};

/** A back end whose settings_set stores what it is given, as the real one does. */
function backEnd(extra: Commands = {}): Call[] {
  return installNative({ settings_set: (args) => args.settings, ...extra });
}

const saves = (calls: Call[]) => calls.filter((c) => c.cmd === 'settings_set').map((c) => c.args.settings);
const toasts = () => toastList.value.map((t) => [t.kind, t.title]);
const checkbox = (field: string) => screen.getByTestId(`switch-${field}`) as HTMLInputElement;

beforeEach(() => {
  route.value = '/settings';
  currentSettings.value = { ...saved };
  document.documentElement.classList.remove('reduce-motion');
});

describe('settings page', () => {
  it('draws nothing until the settings are known', () => {
    currentSettings.value = null;
    const { container } = render(<SettingsPage />);
    expect(container.innerHTML).toBe('');
  });

  it('shows the account, the folder and the version line', () => {
    signedIn.value = true;
    me.value = { user: { displayName: 'Ada Lovelace', username: 'ada' }, unread: 0, achievements: 12, points: 340 };
    platformInfo.value = { platform: 'LINUX', version: '1.0.0', apiBase: '' };
    render(<SettingsPage />);
    expect(screen.getByText('Ada Lovelace').tagName).toBe('B');
    expect(screen.getByText(/^@ada/).textContent).toBe('@ada · 🏆 12 · 340 pts');
    expect(screen.getByTestId('library-dir').textContent).toBe('/home/ada/Quilmor');
    expect(screen.getByTestId('app-version').textContent).toBe('Quilmor 1.0.0 · linux');
    expect(screen.queryByRole('button', { name: 'Sign in' })).toBeNull();
    // The window's keys are not the version's: their line stands outside every card.
    const hint = screen.getByText('↑↓←→ navigate · Enter open · Esc back · Ctrl+K search');
    expect(hint.closest('.card')).toBeNull();
  });

  it('offers sign-in when signed out', () => {
    render(<SettingsPage />);
    expect(screen.queryByTestId('signout')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(location.hash).toBe('#/login');
  });

  it.each([
    ['autoUpdateGames', false],
    ['closeToTray', true],
    ['reduceMotion', true],
  ] as const)('the %s switch saves the whole record with that one field changed', async (field, now) => {
    const calls = backEnd();
    render(<SettingsPage />);
    fireEvent.click(checkbox(field));
    await act(settle);
    expect(saves(calls)).toEqual([{ ...saved, [field]: now }]);
    expect(currentSettings.value).toEqual({ ...saved, [field]: now });
    expect(checkbox(field).checked).toBe(now);
  });

  it('two quick changes are saved one after the other, the second on top of the first', async () => {
    const calls = backEnd();
    render(<SettingsPage />);
    fireEvent.click(checkbox('closeToTray'));
    fireEvent.click(screen.getByTestId('lang-cz'));
    await act(settle);
    expect(saves(calls)).toEqual([
      { ...saved, closeToTray: true },
      { ...saved, closeToTray: true, lang: 'cz' },
    ]);
  });

  it('a refused save shows the back end’s text and the switch returns to the saved state', async () => {
    backEnd({
      settings_set: () => {
        throw 'Can’t write the settings file';
      },
    });
    render(<SettingsPage />);
    fireEvent.click(checkbox('reduceMotion'));
    // Applied at once, before the back end answers.
    expect(document.documentElement.classList.contains('reduce-motion')).toBe(true);
    await act(settle);
    expect(toasts()).toEqual([['err', 'Can’t write the settings file']]);
    expect(currentSettings.value).toEqual(saved);
    expect(checkbox('reduceMotion').checked).toBe(false);
    // The class stays for the rest of the run.
    expect(document.documentElement.classList.contains('reduce-motion')).toBe(true);
  });

  it('switches the language at once; a refused save keeps the text but shows the saved choice', async () => {
    const calls = backEnd({
      settings_set: () => {
        throw 'disk full';
      },
    });
    render(<SettingsPage />);
    fireEvent.click(screen.getByTestId('lang-cz'));
    expect(uiLanguage.value).toBe('cz');
    await act(settle);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Nastavení');
    expect(saves(calls)).toEqual([{ ...saved, lang: 'cz' }]);
    expect(toasts()).toEqual([['err', 'disk full']]);
    expect(screen.getByTestId('lang-en').className).toBe('on');
    expect(screen.getByTestId('lang-en').getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByTestId('lang-cz').getAttribute('aria-pressed')).toBe('false');
  });

  it('with no language saved yet marks the one the window speaks', () => {
    backEnd();
    currentSettings.value = { ...saved, lang: '' };
    uiLanguage.value = 'cz';
    render(<SettingsPage />);
    expect(screen.getByTestId('lang-cz').getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByTestId('lang-en').getAttribute('aria-pressed')).toBe('false');
  });

  it.each([
    ['a chosen folder is saved', () => '/mnt/games', [{ ...saved, libraryDir: '/mnt/games' }], []],
    ['a cancelled picker changes nothing', () => null, [], []],
    [
      'a refused picker is shown',
      () => {
        throw 'No folder picker available';
      },
      [],
      [['err', 'No folder picker available']],
    ],
  ])('%s', async (_, picker, expectedSaves, expectedToasts) => {
    const calls = backEnd({ dialog_pick_folder: picker });
    render(<SettingsPage />);
    fireEvent.click(screen.getByTestId('pick-library'));
    await act(settle);
    expect(calls.find((c) => c.cmd === 'dialog_pick_folder')!.args).toEqual({ startDir: '/home/ada/Quilmor' });
    expect(saves(calls)).toEqual(expectedSaves);
    expect(toasts()).toEqual(expectedToasts);
  });

  it('the folder button opens the library folder and shows a refusal', async () => {
    const calls = backEnd({
      open_folder: () => {
        throw 'No file manager';
      },
    });
    render(<SettingsPage />);
    fireEvent.click(screen.getByRole('button', { name: 'Show files' }));
    await act(settle);
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([['open_folder', { slug: null }]]);
    expect(toasts()).toEqual([['err', 'No file manager']]);
  });

  it('signs out, refreshes the account, then goes to the store', async () => {
    signedIn.value = true;
    me.value = { user: { displayName: 'Ada Lovelace', username: 'ada' }, unread: 0 };
    const calls = backEnd({ auth_logout: () => null, auth_status: () => false });
    render(<SettingsPage />);
    fireEvent.click(screen.getByTestId('signout'));
    await act(settle);
    expect(calls.map((c) => c.cmd)).toEqual(['auth_logout', 'auth_status']);
    expect(signedIn.value).toBe(false);
    expect(location.hash).toBe('#/store');
  });

  it('a refused sign-out stops there', async () => {
    signedIn.value = true;
    me.value = { user: { displayName: 'Ada Lovelace', username: 'ada' }, unread: 0 };
    const calls = backEnd({
      auth_logout: () => {
        throw 'keyring locked';
      },
    });
    render(<SettingsPage />);
    fireEvent.click(screen.getByTestId('signout'));
    await act(settle);
    expect(calls.map((c) => c.cmd)).toEqual(['auth_logout']);
    expect(toasts()).toEqual([['err', 'keyring locked']]);
    expect(location.hash).toBe('');
    expect(screen.getByTestId('signout')).toBeTruthy();
  });

  it('the update check button is disabled while its check runs', async () => {
    const calls = backEnd({ updater_check: () => null });
    render(<SettingsPage />);
    const button = screen.getByRole('button', { name: 'Check for updates' }) as HTMLButtonElement;
    fireEvent.click(button);
    await act(async () => {});
    expect(button.disabled).toBe(true);
    await act(settle);
    expect(button.disabled).toBe(false);
    expect(calls.map((c) => c.cmd)).toEqual(['updater_check']);
    expect(toasts()).toEqual([['ok', 'You’re up to date']]);
  });

  it.each([
    ['en', 'This build of Quilmor doesn’t update itself: new versions come with your system’s updates.'],
    ['cz', 'Tato verze Quilmoru se sama neaktualizuje: nové verze přicházejí s aktualizacemi systému.'],
  ] as const)('in %s, a build that does not update itself says how it is updated, not an error', async (lang, said) => {
    uiLanguage.value = lang;
    backEnd({
      updater_check: () => {
        throw 'This build of Quilmor doesn’t update itself: updates come with your system’s updates';
      },
    });
    render(<SettingsPage />);
    fireEvent.click(screen.getByRole('button', { name: lang === 'en' ? 'Check for updates' : /aktualizac/i }));
    await act(settle);
    expect(screen.getByTestId('updates-by-system').textContent).toBe(said);
    expect(toasts()).toEqual([]);
    expect(screen.queryByRole('button', { name: /Check for updates|aktualizac/i })).toBeNull();
  });

  it('any other failed check is still an error', async () => {
    backEnd({
      updater_check: () => {
        throw 'Can’t reach the update server: Could not resolve host';
      },
    });
    render(<SettingsPage />);
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await act(settle);
    expect(toasts()).toEqual([['err', 'Can’t reach the update server: Could not resolve host']]);
    expect(screen.queryByTestId('updates-by-system')).toBeNull();
  });
});

describe('the Windows games card', () => {
  it.each<['en' | 'cz', string]>([
    ['en', 'No Wine found · Install Wine: sudo apt install wine'],
    ['cz', 'Wine nebylo nalezeno · Nainstaluj Wine: sudo apt install wine'],
  ])('in %s, without Wine, says how to get it', (lang, said) => {
    uiLanguage.value = lang;
    wineRunner.value = null;
    backEnd();
    render(<SettingsPage />);
    expect(screen.getByTestId('wine-runner-none').textContent).toBe(said);
  });

  it('shows the runner found and its version; a picked one is saved, refused ones shown, and the card asks again', async () => {
    wineRunner.value = { path: '/usr/bin/wine', fromSettings: false, version: 'wine-8.0', problem: null };
    const picked = ['/opt/runners/proton-ge/proton', '/home/ada/notes.txt'];
    const calls = backEnd({
      dialog_pick_file: () => picked.shift(),
      settings_set: (args) => {
        if (args.settings.wineRunner === '/home/ada/notes.txt') {
          throw 'Can’t use this Wine runner: /home/ada/notes.txt: Permission denied (os error 13)';
        }
        return args.settings;
      },
      wine_runner: () => ({ path: '/opt/runners/proton-ge/proton', fromSettings: true, version: null, problem: 'x' }),
    });
    render(<SettingsPage />);
    expect(screen.getByTestId('wine-runner').textContent).toBe('/usr/bin/wine · wine-8.0 · found on this system');

    fireEvent.click(screen.getByTestId('pick-runner'));
    await act(settle);
    expect(calls.find((c) => c.cmd === 'dialog_pick_file')!.args).toEqual({ startDir: '/usr/bin' });
    expect(saves(calls)).toEqual([{ ...saved, wineRunner: '/opt/runners/proton-ge/proton' }]);
    expect(screen.getByTestId('wine-runner').textContent).toBe(
      '/opt/runners/proton-ge/proton · It did not say its version · chosen by you',
    );

    fireEvent.click(screen.getByTestId('pick-runner'));
    await act(settle);
    expect(toasts()).toEqual([['err', 'Can’t use this Wine runner: /home/ada/notes.txt: Permission denied (os error 13)']]);
    expect(currentSettings.value!.wineRunner).toBe('/opt/runners/proton-ge/proton');
  });
});
