// A Windows-only game on a Linux machine: what its page offers with and without Wine, the first
// start that prepares the game's Wine folder, a runner that fails, Stop, and what uninstall keeps.
import { act, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, onTestFinished } from 'vitest';
import { GamePage } from './GamePage';
import { listen } from '../core/bridge';
import { onGameState, onWineState } from '../core/events';
import { uiLanguage } from '../core/i18n';
import { installedBySlug, launchFailures, noteLaunchFailure, runningSlugs, wineRunner } from '../core/state';
import type { GameState, WineState } from '../core/types';
import { detail, installedRecord } from '../test/fixtures';
import { deferred, emit, envelope, installNative, settle, type Commands } from '../test/native';

const MB = 1024 * 1024;
const WINE = { path: '/usr/bin/wine', fromSettings: false, version: 'wine-8.0 (Debian 8.0~repack-4)', problem: null };

/** The store's page of "harbor", which has a Windows build only. */
async function openHarbor(commands: Commands = {}, installed = false) {
  const record = installedRecord('harbor', { title: 'Harbor', platform: 'WINDOWS', runner: '/usr/bin/wine' });
  if (installed) installedBySlug.value = new Map([['harbor', record]]);
  const calls = installNative({
    api: (args) =>
      args.path === '/api/launcher/games/harbor'
        ? envelope(
            detail('harbor', {
              title: 'Harbor',
              builds: [{ id: 'w1', platform: 'WINDOWS', version: '1.0.0', sizeBytes: 3 * MB }],
            }),
          )
        : envelope(null, 404),
    install: () => null,
    installed_list: () => ({ installed: installed ? [record] : [], paused: [] }),
    ...commands,
  });
  onTestFinished(listen<GameState>('game-state', onGameState));
  onTestFinished(listen<WineState>('wine-state', onWineState));
  render(<GamePage slug="harbor" />);
  await act(settle);
  return calls;
}

describe('a Windows-only game that is not installed', () => {
  it.each<['en' | 'cz', string]>([
    ['en', '⬇ Install (Windows build, runs with Wine) 3.0 MB'],
    ['cz', '⬇ Instalovat (verze pro Windows, běží přes Wine) 3,0 MB'],
  ])('in %s, with Wine found, offers its Windows build and asks for it by name', async (lang, label) => {
    uiLanguage.value = lang;
    wineRunner.value = WINE;
    const calls = await openHarbor();
    expect(screen.getByTestId('install').textContent).toBe(label);
    expect(screen.queryByTestId('wine-hint')).toBeNull();
    fireEvent.click(screen.getByTestId('install'));
    await act(settle);
    expect(calls.filter((c) => c.cmd === 'install').map((c) => [c.args.slug, c.args.platform])).toEqual([
      ['harbor', 'WINDOWS'],
    ]);
  });

  it.each<['en' | 'cz', string, string]>([
    ['en', 'Not available for Linux · Windows build needs Wine', 'Install Wine: sudo apt install wine'],
    ['cz', 'Pro Linux není · verze pro Windows potřebuje Wine', 'Nainstaluj Wine: sudo apt install wine'],
  ])('in %s, without Wine, says what it needs and how to get it', async (lang, said, hint) => {
    uiLanguage.value = lang;
    wineRunner.value = null;
    await openHarbor();
    const button = screen.getByTestId('needs-wine') as HTMLButtonElement;
    expect(button.textContent).toBe(said);
    expect(button.disabled).toBe(true);
    expect(screen.getByTestId('wine-hint').textContent).toBe(hint);
    expect(screen.queryByTestId('install')).toBeNull();
  });

  it('offers nothing until the back end has said whether Wine is there', async () => {
    await openHarbor();
    expect(screen.queryByTestId('install')).toBeNull();
    expect(screen.queryByTestId('needs-wine')).toBeNull();
    expect(screen.queryByTestId('wine-hint')).toBeNull();
  });
});

describe('an installed Windows game', () => {
  it.each<['en' | 'cz', string, string]>([
    ['en', 'Preparing Wine for the first start…', 'Windows build · Wine'],
    ['cz', 'Připravuji Wine na první spuštění…', 'Verze pro Windows · Wine'],
  ])('in %s, shows the first start preparing Wine, then what the runner said when it failed', async (lang, preparing, pill) => {
    uiLanguage.value = lang;
    wineRunner.value = WINE;
    const answer = deferred<null>();
    await openHarbor({ launch: () => answer.promise }, true);
    expect(screen.getByTestId('installed-platform').textContent).toBe(pill);
    fireEvent.click(screen.getByTestId('play'));
    await act(settle);
    act(() => emit('wine-state', { slug: 'harbor', preparing: true }));
    const button = screen.getByTestId('wine-preparing') as HTMLButtonElement;
    expect(button.textContent!.trim()).toBe(preparing);
    expect(button.disabled).toBe(true);

    act(() => emit('wine-state', { slug: 'harbor', preparing: false }));
    answer.reject('Could not start the game: Wine could not prepare the game’s folder (exit code 1)\nwine: bad prefix\nfatal');
    await act(settle);
    expect(screen.getByTestId('launch-failure').querySelector('pre')!.textContent).toBe(
      'Could not start the game: Wine could not prepare the game’s folder (exit code 1)\nwine: bad prefix\nfatal',
    );
    // Nothing stays waiting: Play is there to try again.
    expect(screen.queryByTestId('wine-preparing')).toBeNull();
    expect(screen.getByTestId('play')).toBeTruthy();
  });

  it('keeps the message of a runner that gave up at once, until the next start', async () => {
    wineRunner.value = WINE;
    await openHarbor({ launch: () => null }, true);
    act(() => emit('game-state', { slug: 'harbor', running: true, gameId: 'id-harbor' }));
    expect(screen.getByTestId('running')).toBeTruthy();
    act(() =>
      emit('game-state', {
        slug: 'harbor',
        running: false,
        seconds: 0,
        exitCode: 1,
        message: 'The game stopped at once under Wine (exit code 1).\nerr:module:import_dll Library X not found',
      }),
    );
    await act(settle);
    expect(screen.getByTestId('launch-failure').textContent).toContain('Library X not found');
    expect(runningSlugs.value.has('harbor')).toBe(false);
    fireEvent.click(screen.getByTestId('play'));
    await act(settle);
    act(() => emit('game-state', { slug: 'harbor', running: true, gameId: 'id-harbor' }));
    expect(screen.queryByTestId('launch-failure')).toBeNull();
  });

  it('stops while it runs', async () => {
    const calls = await openHarbor({ stop: () => null }, true);
    act(() => emit('game-state', { slug: 'harbor', running: true, gameId: 'id-harbor' }));
    fireEvent.click(screen.getByTestId('stop'));
    await act(settle);
    expect(calls.filter((c) => c.cmd === 'stop').map((c) => c.args)).toEqual([{ slug: 'harbor' }]);
  });

  it.each<[string, boolean, object]>([
    ['keeps its Wine folder unless told', false, { slug: 'harbor' }],
    ['deletes its Wine folder when told', true, { slug: 'harbor', deleteSaves: true }],
  ])('uninstall %s', async (_, untick, args) => {
    const calls = await openHarbor({ uninstall: () => null, user_files: () => ({ count: 0, bytes: 0 }) }, true);
    fireEvent.click(screen.getByTestId('uninstall'));
    await act(settle);
    noteLaunchFailure('harbor', 'Could not start the game: gone');
    const keep = screen.getByTestId('keep-wine-folder') as HTMLInputElement;
    expect(keep.checked).toBe(true);
    if (untick) fireEvent.click(keep);
    fireEvent.click(screen.getByTestId('confirm-uninstall'));
    await act(settle);
    expect(calls.filter((c) => c.cmd === 'uninstall').map((c) => c.args)).toEqual([args]);
    // An earlier failed start is not left over the game that is gone.
    expect(launchFailures.value.has('harbor')).toBe(false);
  });
});
