import { cleanup } from '@testing-library/preact';
import { render } from 'preact';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { envelope, installNative, type Call } from './test/native';

// Booting the document in each kind of window: the script's own start, imported afresh.
beforeEach(() => {
  vi.resetModules();
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="app"></div>';
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  render(null, document.getElementById('app')!);
  vi.useRealTimers();
});

function anyBackEnd(lang = 'en'): Call[] {
  return installNative({
    api: () => envelope({ user: { displayName: 'Nova Reyes', username: 'nova' }, unread: 0 }),
    platform: () => ({ platform: 'LINUX', version: '1.0.0', apiBase: '' }),
    settings_get: () => ({ libraryDir: '/l', lang, closeToTray: false, reduceMotion: false, autoUpdateGames: false }),
    installed_list: () => ({ installed: [], paused: [] }),
    auth_status: () => true,
    running: () => [],
    updater_check: () => null,
  });
}

it('a player window draws the player page and starts none of the main window’s work', async () => {
  location.hash = '#/player?slug=s&url=http%3A%2F%2F127.0.0.1%3A9%2F&gameId=g&title=T';
  const calls = anyBackEnd();
  await import('./main');
  // Past the presence beat, the game update check and the launcher update check.
  await vi.advanceTimersByTimeAsync(70_000);
  document.dispatchEvent(new Event('visibilitychange'));
  await vi.advanceTimersByTimeAsync(400_000);
  expect(document.querySelector('.player')).not.toBeNull();
  expect(document.querySelector('.shell')).toBeNull();
  expect(calls.map((c) => `${c.cmd} ${c.args.path ?? ''}`.trim())).toEqual(['api /api/launcher/me']);
});

it('the main window starts up as before', async () => {
  location.hash = '#/store';
  const calls = anyBackEnd();
  await import('./main');
  await vi.advanceTimersByTimeAsync(10_000);
  const names = new Set(calls.map((c) => c.cmd));
  for (const cmd of ['platform', 'settings_get', 'installed_list', 'auth_status', 'running']) expect(names).toContain(cmd);
});

it('the document’s language follows the language the user picked', async () => {
  document.documentElement.lang = 'en';
  location.hash = '#/store';
  anyBackEnd('cz');
  await import('./main');
  await vi.advanceTimersByTimeAsync(10_000);
  expect(document.documentElement.lang).toBe('cs');
  const { uiLanguage } = await import('./core/state');
  uiLanguage.value = 'en';
  expect(document.documentElement.lang).toBe('en');
});
