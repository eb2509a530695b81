import { cleanup } from '@testing-library/preact';
import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answerFirstAsk, envelope, installNative, type Call } from './test/native';

// Booting the document in each kind of window: the script's own start, imported afresh.
beforeEach(() => {
  vi.resetModules();
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="app"></div>';
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

// What a test gave the document that must not outlive it.
const takeAway: Array<() => void> = [];

afterEach(() => {
  for (const stop of takeAway.splice(0)) stop();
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

it('the window’s first page is drawn without the page-in fade, and every page after it fades in', async () => {
  document.documentElement.className = '';
  location.hash = '#/store';
  anyBackEnd();
  await import('./main');
  await vi.waitFor(() => expect(document.querySelector('.page')).not.toBeNull());
  const root = document.documentElement;
  expect(root.classList.contains('opening')).toBe(true);
  // The store page's own redraws (its answers coming in) keep the first page as it is.
  await vi.advanceTimersByTimeAsync(10_000);
  expect(root.classList.contains('opening')).toBe(true);
  location.hash = '#/library';
  window.dispatchEvent(new HashChangeEvent('hashchange'));
  expect(root.classList.contains('opening')).toBe(false);
  location.hash = '#/store';
  window.dispatchEvent(new HashChangeEvent('hashchange'));
  expect(root.classList.contains('opening')).toBe(false);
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

describe('the main window’s first paint', () => {
  const account = { user: { displayName: 'Nova Reyes', username: 'nova' }, unread: 3 };

  /** A back end whose store never answers: what the first paint shows came from this machine. */
  function offlineStore(lang: string, held: boolean): Call[] {
    return installNative({
      api: () => new Promise(() => {}),
      platform: () => ({ platform: 'LINUX', version: '1.0.0', apiBase: '' }),
      settings_get: () => ({ libraryDir: '/l', lang, closeToTray: false, reduceMotion: false, autoUpdateGames: false }),
      installed_list: () => ({ installed: [], paused: [] }),
      auth_status: () => held,
      running: () => [],
    });
  }

  async function firstPaint(ahead = false): Promise<string> {
    await import('./main');
    // Nothing is drawn before the local answers are in; the first drawing is the one kept. Given
    // with the document, they are in before the script's first task ends.
    if (!ahead) expect(document.getElementById('app')!.textContent).toBe('');
    await vi.waitFor(() => expect(document.querySelector('.shell')).not.toBeNull());
    return document.querySelector('.titlebar')!.textContent ?? '';
  }

  type Row = [lang: string, held: boolean, remembered: boolean, shown: string[], absent: string[]];
  const rows: Row[] = [
    // saved language, token held, account seen before, title bar shows, and never
    ['cz', true, true, ['Nova Reyes', 'Hledat'], ['Přihlásit se', 'Sign in', 'Search']],
    ['en', true, true, ['Nova Reyes', 'Search'], ['Sign in']],
    // Signed in but never described by the store: no name to show, and no "Sign in" either.
    ['cz', true, false, ['Hledat'], ['Přihlásit se', 'Nova Reyes']],
    // The token went (signed out elsewhere): the remembered account is not shown, and is dropped.
    ['cz', false, true, ['Přihlásit se'], ['Nova Reyes']],
  ];

  /** The local reads' answers, as the back end gives them to the window's first document. */
  function answersWithTheDocument(lang: string, held: boolean): void {
    const answers = {
      platform: { platform: 'LINUX', version: '1.0.0', apiBase: '' },
      settings_get: { libraryDir: '/l', lang, closeToTray: false, reduceMotion: false, autoUpdateGames: false },
      installed_list: { installed: [], paused: [] },
      auth_status: held,
    };
    takeAway.push(answerFirstAsk(JSON.stringify(answers)));
  }

  describe.each([
    ['asked over the bridge', false],
    ['given with the document', true],
  ])('the local answers %s', (_, ahead) => {
    it.each(rows)('lang %s, token %s, remembered account %s', async (lang, held, remembered, shown, absent) => {
      location.hash = '#/store';
      if (remembered) localStorage.setItem('quilmor.account', JSON.stringify(account));
      if (ahead) answersWithTheDocument(lang, held);
      const calls = offlineStore(lang, held);
      const bar = await firstPaint(ahead);
      for (const text of shown) expect(bar).toContain(text);
      for (const text of absent) expect(bar).not.toContain(text);
      expect(document.documentElement.lang).toBe(lang === 'cz' ? 'cs' : 'en');
      if (!held) expect(localStorage.getItem('quilmor.account')).toBeNull();
      const asked = calls.map((c) => c.cmd).filter((cmd) => ['platform', 'settings_get', 'installed_list', 'auth_status'].includes(cmd));
      expect(asked.length).toBe(ahead ? 0 : 4);
    });
  });

  it('the store’s answer replaces the remembered account and is remembered for the next start', async () => {
    location.hash = '#/store';
    localStorage.setItem('quilmor.account', JSON.stringify(account));
    anyBackEnd('en');
    await firstPaint();
    await vi.advanceTimersByTimeAsync(1000);
    expect(JSON.parse(localStorage.getItem('quilmor.account')!)).toEqual({
      user: { displayName: 'Nova Reyes', username: 'nova' },
      unread: 0,
    });
    expect(document.querySelector('[data-testid="unread"]')).toBeNull();
  });
});
