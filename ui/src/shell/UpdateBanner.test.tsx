import { act, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { checkAppUpdate, scheduleSilentAppUpdateCheck } from '../core/appUpdate';
import { appUpdate, toastList } from '../core/state';
import { installNative, settle, type Call, type CommandFn } from '../test/native';
import { AppRoot } from './App';
import { UpdateBanner } from './UpdateBanner';

const offer = { version: '1.2.0', currentVersion: '1.0.0', date: null, notes: null };
const toasts = () => toastList.value.map((t) => [t.kind, t.title]);
const cmds = (calls: Call[]) => calls.map((c) => c.cmd);

const noUpdate: CommandFn = () => null;
const feedDown: CommandFn = () => {
  throw 'update feed unreachable';
};

describe('launcher update check', () => {
  it.each([
    ['manual', 'no offer', true, noUpdate, [['ok', 'You’re up to date']]],
    ['manual', 'a failure', true, feedDown, [['err', 'update feed unreachable']]],
    ['silent', 'no offer', false, noUpdate, []],
    ['silent', 'a failure', false, feedDown, []],
  ])('a %s check meeting %s shows %j', async (_, __, manual, check, expected) => {
    installNative({ updater_check: check });
    await checkAppUpdate(manual);
    expect(toasts()).toEqual(expected);
    expect(appUpdate.value).toBeNull();
  });

  it('runs the silent check 8000 ms after it is scheduled, once', async () => {
    vi.useFakeTimers();
    try {
      const calls = installNative({ updater_check: () => offer });
      scheduleSilentAppUpdateCheck();
      scheduleSilentAppUpdateCheck();
      await vi.advanceTimersByTimeAsync(7999);
      expect(cmds(calls)).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(cmds(calls)).toEqual(['updater_check']);
      await vi.advanceTimersByTimeAsync(10);
      expect(appUpdate.value?.version).toBe('1.2.0');
      await vi.advanceTimersByTimeAsync(60_000);
      expect(cmds(calls)).toEqual(['updater_check']);
      expect(toasts()).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('update banner', () => {
  async function offered(commands: Record<string, CommandFn>): Promise<Call[]> {
    const calls = installNative({ updater_check: () => offer, ...commands });
    render(<UpdateBanner />);
    await act(() => checkAppUpdate(false));
    return calls;
  }

  it('announces the offered version at the top of the main area', async () => {
    installNative({});
    appUpdate.value = { version: '1.2.0', install: () => {} };
    const { container } = render(<AppRoot />);
    const banner = screen.getByTestId('app-update');
    expect(banner.textContent).toContain('✨ A new version of Quilmor is ready · v1.2.0');
    expect(banner.getAttribute('role')).toBe('status');
    expect(container.querySelector('main.content')!.firstElementChild).toBe(banner);
  });

  it('Later hides it until another check finds the update', async () => {
    await offered({});
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(screen.queryByTestId('app-update')).toBeNull();
    expect(appUpdate.value).toBeNull();
    await act(() => checkAppUpdate(false));
    expect(screen.getByTestId('app-update').textContent).toContain('v1.2.0');
  });

  it('Restart installs through the back end alone and stays busy while it works', async () => {
    const calls = await offered({ updater_download_and_install: () => null });
    const restart = screen.getByRole('button', { name: 'Restart now' }) as HTMLButtonElement;
    fireEvent.click(restart);
    await act(async () => {});
    expect(restart.disabled).toBe(true);
    expect(restart.getAttribute('aria-busy')).toBe('true');
    await act(settle);
    // The back end restarts into the new launcher by itself; a restart from here would start a
    // second one.
    expect(cmds(calls)).toEqual(['updater_check', 'updater_download_and_install']);
    expect(restart.disabled).toBe(true);
  });

  it('a failed install is shown, and the banner stays usable for another try', async () => {
    const calls = await offered({
      updater_download_and_install: () => {
        throw 'Signature check failed';
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Restart now' }));
    await act(settle);
    expect(toasts()).toEqual([['err', 'Signature check failed']]);
    const restart = screen.getByRole('button', { name: 'Restart now' }) as HTMLButtonElement;
    expect(restart.disabled).toBe(false);
    fireEvent.click(restart);
    await act(settle);
    expect(cmds(calls).filter((c) => c === 'updater_download_and_install')).toHaveLength(2);
    expect(screen.getByTestId('app-update')).toBeTruthy();
  });
});
