// A store's end is the end of its work: nothing it started may act on the store after it, the
// way a test's leftovers would otherwise act on the next test's.
import { expect, it, vi } from 'vitest';
import { scheduleSilentAppUpdateCheck } from './appUpdate';
import { startUp } from './events';
import { installedBySlug, progressBySlug, runningSlugs, showToast, signedIn, toastList } from './state';
import { createStore, endStore, setStore, store } from './store';
import { installedRecord, progress } from '../test/fixtures';
import { emit, envelope, installNative } from '../test/native';

it('ending a store stops its heartbeat, checks, timers and subscriptions', async () => {
  vi.useFakeTimers({ now: 0 });
  try {
    const calls = installNative({
      platform: () => ({ platform: 'LINUX', version: '1.0.0', apiBase: '' }),
      settings_get: () => ({ libraryDir: '/l', lang: 'en', closeToTray: false, reduceMotion: false, autoUpdateGames: true }),
      installed_list: () => ({ installed: [installedRecord('neon')], paused: [] }),
      auth_status: () => true,
      api: () => envelope({ user: { displayName: 'Ada' }, unread: 0 }),
      running: () => [],
      wine_runner: () => null,
      updater_check: () => ({ version: '9.9.9' }),
    });
    const first = store();
    const started = startUp();
    for (let i = 0; i < 50; i++) await vi.advanceTimersByTimeAsync(1);
    await started;
    scheduleSilentAppUpdateCheck();
    showToast({ kind: 'info', title: 'still here' });

    endStore(first);
    // The next store is one whose state every leftover would touch: signed in, a game installed.
    setStore(createStore());
    signedIn.value = true;
    installedBySlug.value = new Map([['neon', installedRecord('neon')]]);
    const before = calls.length;
    emit('install-progress', progress('neon', 'downloading'));
    emit('game-state', { slug: 'neon', running: true });
    await vi.advanceTimersByTimeAsync(10 * 60_000);

    expect(calls.slice(before).map((c) => c.cmd)).toEqual([]);
    expect([progressBySlug.value.size, runningSlugs.value.size, toastList.value.length]).toEqual([0, 0, 0]);
    // The toast's own timer ended with its store, which still holds it.
    expect(first.toastList.value.map((x) => x.title)).toEqual(['still here']);
  } finally {
    vi.useRealTimers();
  }
});
