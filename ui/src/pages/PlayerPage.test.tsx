import { act, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { routeQuery } from '../core/router';
import { me, signedIn, toastList } from '../core/state';
import { emit, envelope, installNative, type Call, type Commands } from '../test/native';
import { CLOSE_REQUESTED, PlayerPage } from './PlayerPage';

const ROUTE = '/player?slug=ember-drift&url=http%3A%2F%2F127.0.0.1%3A8787%2Fplay%2Fember-drift%2F&gameId=g-7&title=Ember%20Drift';

/** Every command the player window may call; anything else would be refused there. */
function playerBackEnd(
  meAnswer = envelope({ user: { displayName: 'Nova Reyes', username: 'nova' }, unread: 2 }),
  extra: Commands = {},
): Call[] {
  let full = false;
  return installNative({
    api: ({ method, path }) => {
      if (method === 'GET' && path === '/api/launcher/me') return meAnswer;
      if (method === 'POST' && path === '/api/launcher/playtime') return envelope({ ok: true });
      throw `unexpected ${method} ${path}`;
    },
    platform: () => ({ platform: 'LINUX', version: '1.0.0', apiBase: '' }),
    window_close: () => null,
    window_is_fullscreen: () => full,
    window_set_fullscreen: ({ fullscreen }) => {
      full = fullscreen;
      return null;
    },
    ...extra,
  });
}

const PLAYER_COMMANDS = new Set(['api', 'platform', 'window_close', 'window_is_fullscreen', 'window_set_fullscreen']);

const summary = (calls: Call[]) =>
  calls.map((c) => (c.cmd === 'api' ? `${c.args.method} ${c.args.path}${c.args.body ? ' ' + JSON.stringify(c.args.body) : ''}` : c.cmd));

async function open() {
  const view = render(<PlayerPage query={routeQuery(ROUTE)} />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(1);
  });
  return view;
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  // The test document refuses to load the game's page into the frame, and says so on every render.
  const log = console.error;
  vi.spyOn(console, 'error').mockImplementation((...args) => {
    if (!String(args[0]).includes('Iframe page loading is disabled')) log(...args);
  });
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the player page', () => {
  it('draws the bar and the sandboxed frame exactly', async () => {
    playerBackEnd();
    const { container } = await open();
    const bar = container.querySelector('.player > .playerbar')!;
    expect(bar.querySelector('img')!.getAttribute('src')).toBe('/icon.svg');
    expect(bar.querySelector('img')!.getAttribute('alt')).toBe('');
    expect(bar.querySelector('b')!.textContent).toBe('Ember Drift');
    expect([...bar.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['⛶ Fullscreen', '✕ Close']);
    const frame = screen.getByTestId('player-frame');
    expect(frame.tagName).toBe('IFRAME');
    expect(frame.getAttribute('src')).toBe('http://127.0.0.1:8787/play/ember-drift/');
    expect(frame.getAttribute('title')).toBe('Ember Drift');
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts allow-pointer-lock');
    expect(frame.getAttribute('allow')).toBe('fullscreen; gamepad; autoplay');
    expect(frame.getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(container.querySelector('.player > .toasts')).not.toBeNull();
  });

  it('learns the account from the store alone and runs none of the main window’s work', async () => {
    const calls = playerBackEnd();
    await open();
    // Long enough for every timer of the main window (presence, update checks) to have fired.
    await advance(20_000);
    expect(summary(calls)).toEqual(['GET /api/launcher/me']);
    expect(calls.every((c) => PLAYER_COMMANDS.has(c.cmd))).toBe(true);
    expect(signedIn.value).toBe(true);
    expect(me.value?.user.username).toBe('nova');
  });

  it('stays signed out when the store does not know the user', async () => {
    playerBackEnd(envelope({ error: 'Sign in first' }, 401));
    await open();
    expect(signedIn.value).toBe(false);
    expect(me.value).toBeNull();
  });

  it('answers the game’s own frame and nobody else', async () => {
    playerBackEnd();
    await open();
    // The test document loads no frames: the frame's window is one that can only be posted to.
    const posted = vi.fn();
    const game = { postMessage: posted } as unknown as Window;
    Object.defineProperty(screen.getByTestId('player-frame'), 'contentWindow', { value: game });
    window.dispatchEvent(new MessageEvent('message', { source: window, data: { type: 'quilmor:hello' } }));
    window.dispatchEvent(new MessageEvent('message', { source: game, data: { type: 'quilmor:hello' } }));
    await advance(1);
    expect(posted.mock.calls).toEqual([[{ type: 'quilmor:ready', loggedIn: true, username: 'nova' }, '*']]);
  });

  it.each([
    { how: 'its Close button', close: () => fireEvent.click(screen.getByTestId('player-close')) },
    { how: 'the back end’s notice', close: () => emit(CLOSE_REQUESTED, null) },
  ])('reports the time played once, then closes the window, by $how', async ({ close }) => {
    const calls = playerBackEnd();
    await open();
    await advance(42_000);
    close();
    // A second request while the first is under way, and the document going away after it.
    close();
    window.dispatchEvent(new Event('pagehide'));
    await advance(5);
    expect(summary(calls)).toEqual([
      'GET /api/launcher/me',
      'POST /api/launcher/playtime {"gameId":"g-7","seconds":42}',
      'window_close',
    ]);
  });

  it('closes at once, without a report, after a visit of five seconds', async () => {
    const calls = playerBackEnd();
    await open();
    await advance(4_999);
    fireEvent.click(screen.getByTestId('player-close'));
    await advance(5);
    expect(summary(calls)).toEqual(['GET /api/launcher/me', 'window_close']);
  });

  it('reports when the document unloads without the back end’s notice', async () => {
    const calls = playerBackEnd();
    await open();
    await advance(8_000);
    window.dispatchEvent(new Event('pagehide'));
    window.dispatchEvent(new Event('pagehide'));
    await advance(5);
    expect(summary(calls)).toEqual(['GET /api/launcher/me', 'POST /api/launcher/playtime {"gameId":"g-7","seconds":8}']);
  });

  it('toggles full screen from what the window says', async () => {
    const calls = playerBackEnd();
    await open();
    fireEvent.click(screen.getByTestId('player-fullscreen'));
    await advance(5);
    fireEvent.click(screen.getByTestId('player-fullscreen'));
    await advance(5);
    expect(calls.filter((c) => c.cmd === 'window_set_fullscreen').map((c) => c.args.fullscreen)).toEqual([true, false]);
  });

  it.each([
    { what: 'Close', cmd: 'window_close', button: 'player-close', text: 'The window is already closing' },
    { what: 'Full screen', cmd: 'window_set_fullscreen', button: 'player-fullscreen', text: 'No full screen here' },
  ])('$what refused by the window: the page says why, and the button works again', async ({ cmd, button, text }) => {
    const calls = playerBackEnd(undefined, {
      [cmd]: () => {
        throw text;
      },
    });
    await open();
    fireEvent.click(screen.getByTestId(button));
    await advance(5);
    expect(toastList.value.map((t) => [t.kind, t.title])).toEqual([['err', text]]);
    fireEvent.click(screen.getByTestId(button));
    await advance(5);
    expect(calls.filter((c) => c.cmd === cmd)).toHaveLength(2);
  });
});
