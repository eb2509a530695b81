// The installed game's files on its page: verify, repair, and what an uninstall deletes besides.
import { act, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, onTestFinished, vi } from 'vitest';
import { GamePage } from './GamePage';
import { statColumns } from './game/Hero';
import { listen } from '../core/bridge';
import { onInstallProgress } from '../core/events';
import { uiLanguage } from '../core/i18n';
import { activeDownloadCount, gameUpdates, installedBySlug, progressBySlug, runningSlugs, toastList } from '../core/state';
import type { Damage, Progress, RepairResult, VerifyReport } from '../core/types';
import { detail, installedRecord, progress } from '../test/fixtures';
import { deferred, emit, envelope, installNative, settle, type Commands } from '../test/native';

const MB = 1024 * 1024;

/** An installed "neon" whose page the store answers, and the back end's file commands. */
async function openInstalled(commands: Commands) {
  installedBySlug.value = new Map([['neon', installedRecord('neon', { title: 'Neon' })]]);
  const calls = installNative({
    api: (args) => (args.path === '/api/launcher/games/neon' ? envelope(detail('neon', { title: 'Neon' })) : envelope(null, 404)),
    installed_list: () => ({ installed: [installedRecord('neon', { title: 'Neon' })], paused: [] }),
    ...commands,
  });
  // The events reach the shared state as in the main window after its start-up.
  onTestFinished(listen<Progress>('install-progress', onInstallProgress));
  render(<GamePage slug="neon" />);
  await act(settle);
  return calls;
}

function sendProgress(phase: Progress['phase'], over: Partial<Progress> = {}) {
  act(() => emit('install-progress', progress('neon', phase, over)));
}

const verifyButton = (label = 'Verify files') => screen.getByRole('button', { name: label }) as HTMLButtonElement;
const bar = () => screen.getByTestId('install-progress');
const summaryText = () => screen.getByTestId('check-summary').textContent;

function damaged(n: number, problem: Damage = 'content'): VerifyReport['damaged'] {
  return Array.from({ length: n }, (_, i) => ({ path: `data/level${i + 1}.pak`, problem }));
}

describe('verify files', () => {
  it.each<['en' | 'cz', number, string, string]>([
    ['en', 1, 'Verify files', '1 file is as installed'],
    ['en', 120, 'Verify files', 'All 120 files are as installed'],
    ['cz', 1, 'Ověřit soubory', '1 soubor je v pořádku'],
    ['cz', 3, 'Ověřit soubory', 'Všechny 3 soubory jsou v pořádku'],
    ['cz', 120, 'Ověřit soubory', 'Všech 120 souborů je v pořádku'],
  ])('in %s, a whole game of %d files shows the bytes hashed, then says so', async (lang, files, label, text) => {
    uiLanguage.value = lang;
    const answer = deferred<VerifyReport>();
    const calls = await openInstalled({ verify_files: () => answer.promise });
    fireEvent.click(screen.getByRole('button', { name: label }));
    await act(settle);
    expect(calls.filter((c) => c.cmd === 'verify_files').map((c) => c.args)).toEqual([{ slug: 'neon' }]);
    // Under way: no second check, and the page's action shows how far the hashing is.
    expect(verifyButton(label).disabled).toBe(true);
    sendProgress('verifying', { received: 12 * MB, total: 48 * MB });
    expect(bar().getAttribute('data-phase')).toBe('verifying');
    expect(bar().textContent).toBe(lang === 'en' ? 'Verifying · 12.0 MB / 48.0 MB' : 'Ověřuji · 12,0 MB / 48,0 MB');
    expect(bar().querySelector('[role="progressbar"]')!.getAttribute('aria-valuenow')).toBe('25');
    expect(activeDownloadCount.value).toBe(1);

    sendProgress('verified', { received: 48 * MB, total: 48 * MB });
    answer.resolve({ files, damaged: [] });
    await act(settle);
    expect(summaryText()).toBe(text);
    expect(screen.getByTestId('file-check').getAttribute('role')).toBe('status');
    expect(screen.queryByTestId('install-progress')).toBeNull();
    expect(screen.getByTestId('play')).toBeTruthy();
    expect(verifyButton(label).disabled).toBe(false);
    expect(activeDownloadCount.value).toBe(0);
    expect(toastList.value).toEqual([]);
  });

  it('lists the first ten damaged files with their reasons, repairs them and says how many', async () => {
    const report: VerifyReport = {
      files: 40,
      damaged: [
        { path: 'run.sh', problem: 'mode' },
        { path: 'data/music.ogg', problem: 'missing' },
        { path: 'data/a.pak', problem: 'content' },
        { path: 'data/b.pak', problem: 'size' },
        { path: 'data/maps', problem: 'kind' },
        ...damaged(7),
      ],
    };
    const repair = deferred<RepairResult>();
    const calls = await openInstalled({ verify_files: () => report, repair_files: () => repair.promise });
    fireEvent.click(verifyButton());
    await act(settle);

    expect(screen.getByTestId('damaged-count').textContent).toBe('12 files are damaged');
    const items = [...screen.getByTestId('damaged').querySelectorAll('li')];
    expect(items).toHaveLength(11);
    expect(items.slice(0, 6).map((li) => [...li.children].map((c) => c.textContent))).toEqual([
      ['run.sh', 'permissions changed'],
      ['data/music.ogg', 'missing'],
      ['data/a.pak', 'changed'],
      ['data/b.pak', 'wrong size'],
      ['data/maps', 'wrong kind'],
      ['data/level1.pak', 'changed'],
    ]);
    expect(items[9].textContent).toContain('data/level5.pak');
    expect(items[10].textContent).toBe('and 2 more…');

    fireEvent.click(screen.getByRole('button', { name: 'Repair' }));
    await act(settle);
    expect(calls.filter((c) => c.cmd === 'repair_files').map((c) => c.args)).toEqual([{ slug: 'neon' }]);
    expect(screen.queryByTestId('damaged')).toBeNull();
    sendProgress('repairing', { received: 1 * MB, total: 4 * MB });
    expect(bar().textContent).toBe('Repairing · 1.0 MB / 4.0 MB');
    expect(bar().querySelector('[role="progressbar"]')!.getAttribute('aria-valuenow')).toBe('25');
    expect(verifyButton().disabled).toBe(true);

    sendProgress('repaired', { received: 4 * MB, total: 4 * MB });
    repair.resolve({ status: 'repaired', repaired: 12 });
    await act(settle);
    expect(summaryText()).toBe('Repaired 12 files');
    expect(screen.getByTestId('play')).toBeTruthy();
    // Its own notice, never the one of a finished install.
    expect(toastList.value.map((t) => [t.kind, t.title, t.body])).toEqual([['ok', 'Neon', 'Repaired 12 files']]);
  });

  it('a repair that needs the newer build says so and puts the focus on Update', async () => {
    const calls = await openInstalled({
      verify_files: () => ({ files: 3, damaged: damaged(1, 'missing') }),
      repair_files: () => ({ status: 'update', version: '1.2.0' }),
      install: () => null,
    });
    fireEvent.click(verifyButton());
    await act(settle);
    expect(screen.getByTestId('damaged-count').textContent).toBe('1 file is damaged');
    fireEvent.click(screen.getByRole('button', { name: 'Repair' }));
    await act(settle);

    expect(summaryText()).toBe('This game has an update, v1.2.0, and it must be installed to repair the game.');
    expect(gameUpdates.value.get('neon')).toBe('1.2.0');
    const update = screen.getByTestId('update');
    expect(update.textContent).toBe('⟳ Update · v1.2.0');
    expect(document.activeElement).toBe(update);
    expect(toastList.value).toEqual([]);

    // The update replaces the files the answer was about.
    fireEvent.click(update);
    await act(settle);
    expect(calls.filter((c) => c.cmd === 'install').map((c) => c.args.slug)).toEqual(['neon']);
    expect(screen.queryByTestId('check-summary')).toBeNull();
  });

  it.each<['verify' | 'repair', string, boolean]>([
    ['verify', 'Verification failed', false],
    ['repair', 'Repair failed', true],
  ])('a failed %s shows the back end’s message as an alert', async (job, toastTitle, offersRepairAgain) => {
    const message = 'The game folder cannot be read: permission denied';
    const fail = () => {
      emit('install-progress', progress('neon', 'error', { message }));
      throw message;
    };
    await openInstalled({
      verify_files: job === 'verify' ? fail : () => ({ files: 2, damaged: damaged(2) }),
      repair_files: fail,
    });
    fireEvent.click(verifyButton());
    await act(settle);
    if (job === 'repair') {
      fireEvent.click(screen.getByRole('button', { name: 'Repair' }));
      await act(settle);
    }

    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(toastList.value.map((t) => [t.kind, t.title, t.body])).toEqual([['err', toastTitle, message]]);
    expect(verifyButton().disabled).toBe(false);
    expect(screen.queryByTestId('install-progress')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Repair' }) !== null).toBe(offersRepairAgain);
  });

  it('a refusal that sends no event still takes the bar down', async () => {
    await openInstalled({
      verify_files: () => {
        throw 'A game is being installed';
      },
    });
    fireEvent.click(verifyButton());
    expect(bar().getAttribute('data-phase')).toBe('queued');
    await act(settle);
    expect(screen.getByRole('alert').textContent).toBe('A game is being installed');
    expect(progressBySlug.value.has('neon')).toBe(false);
    expect(screen.getByTestId('play')).toBeTruthy();
  });
});

describe('the uninstall dialog', () => {
  const sentence = {
    en: 'Uninstall Neon? Saved games inside the game folder will be deleted.',
    cz: 'Odinstalovat Neon? Uložené pozice ve složce hry budou smazány.',
  };

  it.each<['en' | 'cz', number, number, string | null]>([
    ['en', 3, 12 * 1024, 'Also deletes 3 files the game made (12 KB), such as saves.'],
    ['en', 1, 512, 'Also deletes 1 file the game made (512 B), such as saves.'],
    ['cz', 1, 512, 'Smaže se i 1 soubor, který hra vytvořila (512 B), například uložené pozice.'],
    ['cz', 3, 12 * 1024, 'Smažou se i 3 soubory, které hra vytvořila (12 KB), například uložené pozice.'],
    ['cz', 25, 3 * MB, 'Smaže se i 25 souborů, které hra vytvořila (3,0 MB), například uložené pozice.'],
    ['en', 0, 0, null],
    ['cz', 0, 0, null],
  ])('in %s with %d files the game made', async (lang, count, bytes, extra) => {
    uiLanguage.value = lang;
    const calls = await openInstalled({ user_files: () => ({ count, bytes }) });
    fireEvent.click(screen.getByTestId('uninstall'));
    await act(settle);
    expect(calls.filter((c) => c.cmd === 'user_files').map((c) => c.args)).toEqual([{ slug: 'neon' }]);
    const text = screen.getByRole('dialog').querySelector('p')!.textContent;
    expect(text).toBe(extra ? `${sentence[lang]} ${extra}` : sentence[lang]);
  });

  it('says nothing more when the count cannot be had, and logs why', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await openInstalled({
      user_files: () => {
        throw 'The game folder is not there';
      },
    });
    fireEvent.click(screen.getByTestId('uninstall'));
    await act(settle);
    expect(screen.getByRole('dialog').querySelector('p')!.textContent).toBe(sentence.en);
    expect(logged.mock.calls.flat().join(' ')).toContain('The game folder is not there');
  });

  it('asks afresh at each opening', async () => {
    let count = 2;
    const calls = await openInstalled({ user_files: () => ({ count, bytes: 2048 }) });
    fireEvent.click(screen.getByTestId('uninstall'));
    await act(settle);
    expect(screen.getByTestId('user-files').textContent).toBe('Also deletes 2 files the game made (2 KB), such as saves.');
    fireEvent.click(screen.getByRole('button', { name: 'Keep' }));
    count = 0;
    fireEvent.click(screen.getByTestId('uninstall'));
    await act(settle);
    expect(screen.queryByTestId('user-files')).toBeNull();
    expect(calls.filter((c) => c.cmd === 'user_files')).toHaveLength(2);
  });
});

describe('the stats under the title', () => {
  // The platforms come last and always show: never alone on a line of their own.
  it.each<[string, number, boolean[], string]>([
    ['platforms alone', 0, [false, false, false], '1'],
    ['version, size and platforms: one row', 0, [true, true, false], '3'],
    ['four in one row', 0, [true, true, true], '4'],
    ['installed with everything: two rows of three', 2, [true, true, true], '3'],
    ['installed without achievements: five as three and two', 2, [true, true, false], '3'],
  ])('%s', (_name, installedStats, shown, cols) => {
    expect(statColumns(installedStats, ...shown)).toEqual({ '--stat-cols': cols });
  });
});

/** A game that is not installed ("ash"), as the store answers it, with a Linux build. */
async function openStoreGame(over: Record<string, unknown> = {}, commands: Commands = {}) {
  const calls = installNative({
    api: (args) =>
      args.path === '/api/launcher/games/ash'
        ? envelope(
            detail('ash', {
              title: 'Ash',
              url: 'https://quilmor.gg/games/ash',
              builds: [{ id: 'b1', platform: 'LINUX', version: '1.0', sizeBytes: 4 * MB }],
              ...over,
            }),
          )
        : envelope(null, 404),
    install: () => null,
    installed_list: () => ({ installed: [], paused: [] }),
    open_url: () => null,
    ...commands,
  });
  onTestFinished(listen<Progress>('install-progress', onInstallProgress));
  render(<GamePage slug="ash" />);
  await act(settle);
  return calls;
}

describe('a game that is not installed', () => {
  it.each<['en' | 'cz', string, string]>([
    ['en', 'The store isn’t answering (HTTP 503)', '⟳ Retry'],
    ['cz', 'Obchod neodpovídá (HTTP 503)', '⟳ Zkusit znovu'],
  ])('in %s, a failed install says what went wrong and Retry starts it again', async (lang, said, retry) => {
    uiLanguage.value = lang;
    const calls = await openStoreGame();
    fireEvent.click(screen.getByTestId('install'));
    await act(settle);
    act(() => emit('install-progress', progress('ash', 'error', { message: 'Download failed: HTTP 503' })));
    await act(settle);
    expect(screen.getByTestId('install-error').textContent).toBe(said);
    expect(screen.queryByTestId('install')).toBeNull();
    expect(screen.getByTestId('retry-install').textContent).toBe(retry);
    fireEvent.click(screen.getByTestId('retry-install'));
    await act(settle);
    expect(calls.filter((c) => c.cmd === 'install').map((c) => c.args.meta.title)).toEqual(['Ash', 'Ash']);
    expect(screen.queryByTestId('install-error')).toBeNull();
  });

  it('one the store sells and this account has not bought offers the store’s page, not Install', async () => {
    const calls = await openStoreGame({ owned: false });
    expect(screen.queryByTestId('install')).toBeNull();
    expect(screen.getByTestId('not-owned')).toBeTruthy();
    fireEvent.click(screen.getByTestId('buy'));
    await act(settle);
    expect(calls.filter((c) => c.cmd === 'open_url').map((c) => c.args.url)).toEqual(['https://quilmor.gg/games/ash']);
  });

  it('says which size it shows: the download before, the installed game after', async () => {
    await openStoreGame();
    expect(screen.getByText('Download size').nextElementSibling!.textContent).toBe('4.0 MB');
    expect(screen.queryByText('Installed size')).toBeNull();
  });
});

describe('an installed game’s figures', () => {
  it('while it runs, says Playing now where it would say when it was last played, and names its sizes', async () => {
    await openInstalled({});
    expect(screen.getByText('Last played').nextElementSibling!.textContent).toBe('Never');
    expect(screen.getByText('Installed size')).toBeTruthy();
    expect(screen.queryByText('Download size')).toBeNull();
    await act(() => {
      runningSlugs.value = new Set(['neon']);
    });
    expect(screen.getByText('Last played').nextElementSibling!.textContent).toBe('Playing now');
  });
});
