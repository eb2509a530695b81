import { describe, expect, it, vi } from 'vitest';
import { onGameState, onInstallProgress, startUp } from './events';
import { uiLanguage } from './i18n';
import {
  activeDownloadCount,
  currentSettings,
  gameUpdates,
  installedBySlug,
  isOffline,
  me,
  pausedBytes,
  platformInfo,
  progressBySlug,
  repairGame,
  runningSlugs,
  signedIn,
  startInstall,
  toastList,
  unreadCount,
} from './state';
import { installedRecord, progress, summary } from '../test/fixtures';
import { emit, envelope, installNative, settle, type Commands } from '../test/native';
import type { Installed } from './types';

function backEnd(installed: Installed[], paused: { slug: string; received: number }[] = [], extra: Commands = {}) {
  return installNative({
    installed_list: () => ({ installed, paused }),
    launch: () => null,
    ...extra,
  });
}

describe('install-progress', () => {
  it('counts verifies and repairs under way, and not the finished ones', () => {
    onInstallProgress(progress('a', 'verifying', { received: 1, total: 9 }));
    onInstallProgress(progress('b', 'repairing', { received: 1, total: 9 }));
    expect(activeDownloadCount.value).toBe(2);
    onInstallProgress(progress('a', 'verified', { received: 9, total: 9 }));
    onInstallProgress(progress('b', 'repaired', { received: 9, total: 9 }));
    expect(activeDownloadCount.value).toBe(0);
  });

  it('repaired: refreshes the list for the size, with no install notice', async () => {
    const calls = backEnd([installedRecord('neon', { sizeBytes: 77 })]);
    onInstallProgress(progress('neon', 'repaired', { received: 9, total: 9 }));
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual(['installed_list']);
    expect(installedBySlug.value.get('neon')?.sizeBytes).toBe(77);
    expect(toastList.value).toEqual([]);
  });

  it('done at the end of a repair that fetched the whole build is not announced as an install', async () => {
    const calls = backEnd([installedRecord('neon')], [], { repair_files: () => new Promise(() => {}) });
    void repairGame('neon');
    onInstallProgress(progress('neon', 'done', { received: 9, total: 9 }));
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual(['repair_files', 'installed_list']);
    expect(toastList.value).toEqual([]);
  });

  it('keeps the latest payload per slug and counts the unfinished ones', () => {
    onInstallProgress(progress('a', 'queued'));
    onInstallProgress(progress('a', 'downloading', { received: 10, total: 100 }));
    onInstallProgress(progress('b', 'paused'));
    onInstallProgress(progress('c', 'error', { message: 'x' }));
    expect(progressBySlug.value.get('a')).toMatchObject({ phase: 'downloading', received: 10 });
    expect(activeDownloadCount.value).toBe(2);
  });

  it.each<[string, Installed[], string | null, string]>([
    ['a first install is titled with the title it was started with', [], 'Neon Drift', 'Neon Drift'],
    ['a first install nobody started here is titled with its slug', [], null, 'neon'],
    ['an update keeps its installed title', [installedRecord('neon', { title: 'Neon Drift' })], 'Neon Drift 2', 'Neon Drift'],
  ])('done: %s, refreshes the list, clears the update and offers Play', async (_n, before, startedAs, title) => {
    const calls = backEnd([installedRecord('neon', { title: 'Neon Drift' })], [], { install: () => null });
    installedBySlug.value = new Map(before.map((g) => [g.slug, g]));
    if (startedAs !== null) {
      startInstall(summary('neon', { title: startedAs }));
      await settle();
      calls.length = 0;
    }
    gameUpdates.value = new Map([['neon', '2.0'], ['other', '1.1']]);
    const oldMap = progressBySlug.value;

    onInstallProgress(progress('neon', 'done', { received: 100, total: 100 }));

    expect(progressBySlug.value).not.toBe(oldMap);
    expect([...gameUpdates.value.keys()]).toEqual(['other']);
    expect(toastList.value).toHaveLength(1);
    const toast = toastList.value[0];
    expect([toast.kind, toast.title, toast.body, toast.action?.label]).toEqual(['ok', title, 'is ready to play', 'Play']);
    await settle();
    expect(installedBySlug.value.get('neon')?.title).toBe('Neon Drift');

    toast.action!.run();
    await settle();
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([
      ['installed_list', {}],
      ['launch', { slug: 'neon' }],
    ]);
  });

  it('a resume that knows only the slug keeps the title and art the install was started with', async () => {
    const calls = backEnd([], [], { install: () => null });
    startInstall(summary('neon', { title: 'Neon Drift', glyph: '🚀', coverGradient: 'red' }));
    // What the downloads page sends for a game it finds only in the progress map.
    startInstall({ id: 'neon', slug: 'neon', title: 'neon', coverUrl: null, coverGradient: '', glyph: '🎮' });
    await settle();
    expect(calls.filter((c) => c.cmd === 'install').map((c) => c.args.meta)).toEqual([
      { coverUrl: null, coverGradient: 'red', glyph: '🚀', title: 'Neon Drift' },
      { coverUrl: null, coverGradient: 'red', glyph: '🚀', title: 'Neon Drift' },
    ]);
    onInstallProgress(progress('neon', 'done', { received: 1, total: 1 }));
    expect(toastList.value[0].title).toBe('Neon Drift');
  });

  it('error: a failure toast with the message, for eight seconds, and the entry stays', () => {
    vi.useFakeTimers();
    try {
      onInstallProgress(progress('neon', 'error', { message: 'Checksum mismatch' }));
      expect(toastList.value.map((t) => [t.kind, t.title, t.body])).toEqual([['err', 'Install failed', 'Checksum mismatch']]);
      vi.advanceTimersByTime(7999);
      expect(toastList.value).toHaveLength(1);
      vi.advanceTimersByTime(1);
      expect(toastList.value).toHaveLength(0);
      expect(progressBySlug.value.get('neon')?.phase).toBe('error');
    } finally {
      vi.useRealTimers();
    }
  });

  it.each(['paused', 'cancelled'] as const)('%s: the paused bytes follow the back end', async (phase) => {
    const paused = phase === 'paused' ? [{ slug: 'neon', received: 777 }] : [];
    const calls = backEnd([], paused);
    pausedBytes.value = new Map([['neon', 1]]);
    onInstallProgress(progress('neon', phase));
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual(['installed_list']);
    expect([...pausedBytes.value]).toEqual(paused.map((p) => [p.slug, p.received]));
    expect(toastList.value).toEqual([]);
  });

  it.each(['queued', 'downloading', 'verifying', 'extracting', 'repairing', 'verified'] as const)('%s: no toast and no refresh', async (phase) => {
    const calls = backEnd([]);
    onInstallProgress(progress('neon', phase));
    await settle();
    expect(calls).toEqual([]);
    expect(toastList.value).toEqual([]);
  });
});

describe('game-state', () => {
  it('adds and removes running games, keeping the order they started in', () => {
    onGameState({ slug: 'a', running: true, gameId: '1' });
    onGameState({ slug: 'b', running: true, gameId: '2' });
    const before = runningSlugs.value;
    onGameState({ slug: 'a', running: true, gameId: '1' });
    expect(runningSlugs.value).not.toBe(before);
    expect([...runningSlugs.value]).toEqual(['a', 'b']);
    expect(toastList.value).toEqual([]);
  });

  it.each([
    ['with the installed title', true, 5400, 'Neon Drift', 'Played 1.5 h'],
    ['with the slug when not installed', false, 90, 'neon', 'Played 2 min'],
    ['without seconds', true, undefined, 'Neon Drift', 'Played 0 min'],
  ])('an end shows the session %s', async (_n, known, seconds, title, body) => {
    const record = installedRecord('neon', { title: 'Neon Drift', playtimeSeconds: 100 });
    const calls = backEnd([{ ...record, playtimeSeconds: 5500 }]);
    if (known) installedBySlug.value = new Map([['neon', record]]);
    runningSlugs.value = new Set(['neon', 'other']);
    onGameState({ slug: 'neon', running: false, seconds, exitCode: 0 });
    expect([...runningSlugs.value]).toEqual(['other']);
    expect(toastList.value.map((t) => [t.kind, t.title, t.body])).toEqual([['info', title, body]]);
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual(['installed_list']);
    expect(installedBySlug.value.get('neon')?.playtimeSeconds).toBe(5500);
  });

  it('tells the store what is being played when signed in', async () => {
    const calls = backEnd([], [], {
      api: (args) =>
        args.path === '/api/launcher/presence'
          ? envelope({ unread: 3 })
          : envelope({ notifications: [{ id: 'n1', type: 'FRIEND_REQUEST', read: false }] }),
    });
    signedIn.value = true;
    installedBySlug.value = new Map([['neon', installedRecord('neon')]]);
    onGameState({ slug: 'neon', running: true, gameId: 'id-neon' });
    await settle();
    expect(calls[0]).toMatchObject({
      cmd: 'api',
      args: { method: 'POST', path: '/api/launcher/presence', body: { playingGameId: 'id-neon' } },
    });
    expect(calls[1]).toMatchObject({ cmd: 'api', args: { method: 'GET', path: '/api/launcher/notifications' } });
    // The poll that rides on the beat counts what is unread; the first poll raises no toast.
    expect(unreadCount.value).toBe(1);
    expect(toastList.value).toEqual([]);
  });
});

describe('startUp', () => {
  const settings = { libraryDir: '/lib', lang: 'cz', closeToTray: false, reduceMotion: true, autoUpdateGames: false };

  function fullBackEnd(extra: Commands = {}) {
    return installNative({
      platform: () => ({ platform: 'LINUX', version: '1.0.0', apiBase: 'http://127.0.0.1:1' }),
      settings_get: () => settings,
      installed_list: () => ({ installed: [installedRecord('neon')], paused: [{ slug: 'half', received: 42 }] }),
      auth_status: () => true,
      api: (args) =>
        args.path === '/api/launcher/me'
          ? envelope({ user: { displayName: 'Ada L' }, unread: 12 }, 200, true)
          : envelope(null, 404),
      running: () => ['neon'],
      ...extra,
    });
  }

  it('asks in order, fills the state, and only then listens to events', async () => {
    const calls = fullBackEnd();
    const done = startUp();
    // An event before the subscriptions is not seen.
    emit('game-state', { slug: 'early', running: true });
    await done;

    expect(calls.map((c) => c.cmd)).toEqual(['platform', 'settings_get', 'installed_list', 'auth_status', 'api', 'running', 'wine_runner']);
    expect(platformInfo.value.apiBase).toBe('http://127.0.0.1:1');
    expect(currentSettings.value).toEqual(settings);
    expect(uiLanguage.value).toBe('cz');
    expect(document.documentElement.classList.contains('reduce-motion')).toBe(true);
    expect([...installedBySlug.value.keys()]).toEqual(['neon']);
    expect([...pausedBytes.value]).toEqual([['half', 42]]);
    expect([signedIn.value, me.value?.user.displayName, unreadCount.value, isOffline.value]).toEqual([true, 'Ada L', 12, true]);
    expect([...runningSlugs.value]).toEqual(['neon']);

    emit('install-progress', progress('half', 'downloading'));
    emit('game-state', { slug: 'b', running: true });
    expect(progressBySlug.value.get('half')?.phase).toBe('downloading');
    expect([...runningSlugs.value]).toEqual(['neon', 'b']);
    document.documentElement.classList.remove('reduce-motion');
  });

  it('a 401 from the account signs the interface out', async () => {
    fullBackEnd({ api: () => envelope(null, 401) });
    await startUp();
    expect([signedIn.value, me.value]).toEqual([false, null]);
  });

  it('stops where a command is refused: no later steps, no subscriptions', async () => {
    const calls = fullBackEnd({
      settings_get: () => {
        throw 'command settings_get not allowed';
      },
    });
    await expect(startUp()).rejects.toBe('command settings_get not allowed');
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual(['platform', 'settings_get']);
    emit('game-state', { slug: 'x', running: true });
    expect(runningSlugs.value.size).toBe(0);
  });
});
