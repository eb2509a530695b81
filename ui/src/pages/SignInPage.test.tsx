import { act, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiCall, platformInfo, route, signedIn, signInFor, takeAfterSignIn, toastList } from '../core/state';
import { envelope, installNative, type Call, type Commands } from '../test/native';
import { pollEndText, SignInPage } from './SignInPage';
import { uiLanguage } from '../core/i18n';

const authorization = (over: Record<string, unknown> = {}) => ({
  device_code: 'dev-1',
  user_code: 'ABCD-EFGH',
  verification_uri_complete: 'https://quilmor.example/activate?code=ABCD-EFGH',
  expires_in: 600,
  interval: 5,
  ...over,
});

function backEnd(auth: unknown, extra: Commands = {}): Call[] {
  return installNative({
    auth_start: () => auth,
    auth_poll: () => ({ status: 'pending' }),
    ...extra,
  });
}

const count = (calls: Call[], cmd: string) => calls.filter((c) => c.cmd === cmd).length;

async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

// A call made while the fake clock runs is answered 1 ms later (a zero delay set inside a timer
// counts as 1 ms), so a poll's answer and the calls it leads to need a few ms after the tick.
const REPLIES = 10;

/** Opens the page and lets auth_start answer; polling starts from this moment. */
async function open(): Promise<ReturnType<typeof render>> {
  const view = render(<SignInPage />);
  await advance(0);
  return view;
}

// The fake back end answers every call at once; to model a slow store, a listener registered
// ahead of it takes the chosen command's calls away, and the test answers them when it likes.
let release: (() => void) | null = null;

function holdReplies(cmd: string) {
  const held: Call[] = [];
  const hold = (e: Event) => {
    const call = JSON.parse((e as CustomEvent).detail) as Call;
    if (call.cmd !== cmd) return;
    held.push(call);
    e.stopImmediatePropagation();
  };
  window.addEventListener('quilmor:invoke', hold);
  release = () => window.removeEventListener('quilmor:invoke', hold);
  const answer = (call: Call, result: unknown) => {
    window.dispatchEvent(
      new CustomEvent('quilmor:reply', { detail: JSON.stringify({ id: call.id, ok: true, result }) }),
    );
  };
  return { held, answer };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  release?.();
  release = null;
  vi.useRealTimers();
});

describe('sign-in page', () => {
  it('shows a placeholder while starting, then the code, and wires the browser links', async () => {
    platformInfo.value = { platform: 'LINUX', version: '1.0.0', apiBase: 'https://api.quilmor.example' };
    route.value = '/login';
    const calls = backEnd(authorization(), { open_url: () => null });
    render(<SignInPage />);
    expect(document.querySelector('.devcode.skel')!.textContent).toBe('····-····');
    await advance(0);

    expect(screen.getByTestId('user-code').textContent).toBe('ABCD-EFGH');
    expect(document.querySelector('.waiting')!.textContent).toBe(' Waiting for confirmation…');
    fireEvent.click(screen.getByRole('button', { name: 'Open the browser again ↗' }));
    fireEvent.click(screen.getByRole('button', { name: 'Create one ↗' }));
    await advance(0);
    expect(calls.filter((c) => c.cmd === 'open_url').map((c) => c.args.url)).toEqual([
      'https://quilmor.example/activate?code=ABCD-EFGH',
      'https://api.quilmor.example/register',
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Browse without signing in' }));
    expect(location.hash).toBe('#/store');
  });

  it('shows a refused start in place, and Retry asks for a new code', async () => {
    let starts = 0;
    const calls = backEnd(null, {
      auth_start: () => {
        starts++;
        if (starts === 1) throw 'You are offline';
        return authorization();
      },
    });
    await open();
    expect(screen.getByRole('alert').textContent).toBe('You are offline');
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await advance(0);
    expect(count(calls, 'auth_start')).toBe(2);
    expect(screen.getByTestId('user-code').textContent).toBe('ABCD-EFGH');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    [1, 1500],
    [5, 5000],
    [0.5, 1500],
  ])('a store asking for %s s between polls is polled every %i ms', async (interval, period) => {
    const calls = backEnd(authorization({ interval }));
    await open();
    await advance(period - 1);
    expect(count(calls, 'auth_poll')).toBe(0);
    await advance(1);
    expect(count(calls, 'auth_poll')).toBe(1);
    await advance(2 * period);
    expect(count(calls, 'auth_poll')).toBe(3);
    expect(calls.find((c) => c.cmd === 'auth_poll')!.args).toEqual({ deviceCode: 'dev-1' });
  });

  it('gives up with "Code expired" at the first tick after the deadline and polls no more', async () => {
    // Ticks at 1.5, 3 and 4.5 s; the code lives 4 s.
    const calls = backEnd(authorization({ expires_in: 4, interval: 1 }));
    await open();
    await advance(4499);
    expect(count(calls, 'auth_poll')).toBe(2);
    expect(screen.getByTestId('user-code')).toBeTruthy();

    await advance(1);
    expect(screen.getByRole('alert').textContent).toBe('Code expired');
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
    expect(screen.queryByTestId('user-code')).toBeNull();
    await advance(60_000);
    expect(count(calls, 'auth_poll')).toBe(2);
  });

  it.each([
    ['denied', 'en', 'The sign-in was refused in the browser. Press Retry to start again.'],
    ['expired', 'en', 'This code expired before it was confirmed. Press Retry for a new one.'],
    ['denied', 'cz', 'Přihlášení bylo v prohlížeči odmítnuto. Stiskni Zkusit znovu a začni znovu.'],
    ['expired', 'cz', 'Platnost kódu vypršela dřív, než jsi ho potvrdil. Stiskni Zkusit znovu pro nový kód.'],
  ] as const)('a poll answered "%s" says so in a sentence (%s) and stops polling', async (status, lang, sentence) => {
    uiLanguage.value = lang;
    const calls = backEnd(authorization({ interval: 2 }), { auth_poll: () => ({ status }) });
    await open();
    await advance(2000 + REPLIES);
    expect(screen.getByRole('alert').textContent).toBe(sentence);
    expect(screen.queryByTestId('user-code')).toBeNull();
    await advance(20_000);
    expect(count(calls, 'auth_poll')).toBe(1);
  });

  it('treats a refused poll as pending', async () => {
    const calls = backEnd(authorization({ interval: 2 }), {
      auth_poll: () => {
        throw 'store unreachable';
      },
    });
    await open();
    await advance(6000);
    expect(count(calls, 'auth_poll')).toBe(3);
    expect(screen.getByTestId('user-code').textContent).toBe('ABCD-EFGH');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(toastList.value).toEqual([]);
  });

  it('does not wait for a slow poll before the next tick, and still acts on its late answer', async () => {
    const { held, answer } = holdReplies('auth_poll');
    backEnd(authorization({ interval: 2 }));
    await open();
    await advance(6000);
    expect(held).toHaveLength(3);

    await act(() => answer(held[0], { status: 'denied' }));
    await advance(0);
    expect(screen.getByRole('alert').textContent).toBe(pollEndText('denied'));
    // Answers to polls already in flight are ignored once the attempt has ended.
    await act(() => answer(held[1], { status: 'ok', user: { displayName: 'Ada' } }));
    await advance(0);
    expect(screen.getByRole('alert').textContent).toBe(pollEndText('denied'));
    expect(location.hash).toBe('');
  });

  it.each([
    [{ displayName: 'Ada' }, '👋 Ada'],
    [null, '👋 '],
  ])('"ok" with user %j refreshes the account, greets and opens the library', async (user, greeting) => {
    const calls = backEnd(authorization({ interval: 2 }), {
      auth_poll: () => ({ status: 'ok', user }),
      auth_status: () => true,
      api: () => envelope({ user: { displayName: 'Ada Lovelace' }, unread: 0 }),
    });
    await open();
    await advance(2000 + REPLIES);
    expect(calls.map((c) => c.cmd)).toEqual(['auth_start', 'auth_poll', 'auth_status', 'api']);
    expect(signedIn.value).toBe(true);
    expect(toastList.value.map((t) => [t.kind, t.title])).toEqual([['ok', greeting]]);
    expect(location.hash).toBe('#/library');
    await advance(20_000);
    expect(count(calls, 'auth_poll')).toBe(1);
  });

  it('signed in for a ♡, goes back to the game and sends the wish there', async () => {
    const calls = backEnd(authorization({ interval: 2 }), {
      auth_poll: () => ({ status: 'ok', user: { displayName: 'Ada' } }),
      auth_status: () => true,
      api: (args) =>
        args.path === '/api/launcher/wishlist' ? envelope({ wishlisted: true }) : envelope({ user: { displayName: 'Ada' }, unread: 0 }),
    });
    const wished: string[] = [];
    signInFor({
      route: '/game/moonmoth',
      run: async () => {
        const r = await apiCall('POST', '/api/launcher/wishlist', { gameId: 'g-moon', on: true });
        wished.push(String(r.status));
      },
    });
    await open();
    await advance(2000 + REPLIES);
    expect(location.hash).toBe('#/game/moonmoth');
    expect(wished).toEqual(['200']);
    const wish = calls.find((c) => c.cmd === 'api' && c.args.path === '/api/launcher/wishlist');
    expect(wish?.args).toMatchObject({ method: 'POST', body: { gameId: 'g-moon', on: true } });
  });

  it('shows why what was signed in for failed', async () => {
    backEnd(authorization({ interval: 2 }), {
      auth_poll: () => ({ status: 'ok', user: { displayName: 'Ada' } }),
      auth_status: () => true,
      api: () => envelope({ user: { displayName: 'Ada' }, unread: 0 }),
    });
    signInFor({
      route: '/game/moonmoth',
      run: async () => {
        throw new Error('Your wishlist is full');
      },
    });
    await open();
    await advance(2000 + REPLIES);
    expect(location.hash).toBe('#/game/moonmoth');
    expect(toastList.value.map((t) => [t.kind, t.title])).toEqual([
      ['ok', '👋 Ada'],
      ['err', 'Your wishlist is full'],
    ]);
  });

  it('shows why the browser did not open', async () => {
    backEnd(authorization(), {
      open_url: () => {
        throw 'No application is set up to open web pages';
      },
    });
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Open the browser again ↗' }));
    await advance(REPLIES);
    expect(toastList.value.map((t) => [t.kind, t.title])).toEqual([['err', 'No application is set up to open web pages']]);
  });

  it('forgets what a sign-in was for once the page is left without one', async () => {
    backEnd(authorization());
    const ran: string[] = [];
    signInFor({ route: '/game/moonmoth', run: () => void ran.push('wish') });
    const view = await open();
    view.unmount();
    expect(takeAfterSignIn()).toBeNull();
    expect(ran).toEqual([]);
  });

  it('keeps the confirmation address on the page, selectable, with Copy', async () => {
    backEnd(authorization());
    await open();
    const field = screen.getByTestId('sign-in-url') as HTMLInputElement;
    expect(field.value).toBe('https://quilmor.example/activate?code=ABCD-EFGH');
    expect(field.readOnly).toBe(true);
    let copied = '';
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (text: string) => void (copied = text) },
    });
    fireEvent.click(screen.getByTestId('copy-url'));
    await advance(REPLIES);
    expect(copied).toBe(field.value);
    expect(toastList.value.map((t) => t.title)).toEqual(['Address copied']);
    // Polling goes on, and the address with it.
    await advance(30_000);
    expect((screen.getByTestId('sign-in-url') as HTMLInputElement).value).toBe(field.value);
  });

  it.each([
    [{ error: 'invalid_client', error_description: 'Unknown client' }, 'Unknown client'],
    [{ error: 'invalid_client' }, 'invalid_client'],
    [authorization({ expires_in: '600' }), 'The store sent an unusable sign-in code'],
    [authorization({ interval: undefined }), 'The store sent an unusable sign-in code'],
    [authorization({ interval: 0 }), 'The store sent an unusable sign-in code'],
    [null, 'The store sent an unusable sign-in code'],
  ])('an unusable authorization %j shows %j and is never polled', async (answer, text) => {
    const calls = backEnd(answer);
    await open();
    await advance(60_000);
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
    expect(count(calls, 'auth_poll')).toBe(0);
  });

  it('stops polling when the page is left, and an answer arriving afterwards changes nothing', async () => {
    const { held, answer } = holdReplies('auth_poll');
    const calls = backEnd(authorization({ interval: 2 }), { auth_status: () => true });
    const view = await open();
    await advance(2000);
    expect(held).toHaveLength(1);
    view.unmount();
    await advance(60_000);
    expect(held).toHaveLength(1);

    answer(held[0], { status: 'ok', user: { displayName: 'Ada' } });
    await advance(0);
    expect(count(calls, 'auth_status')).toBe(0);
    expect(toastList.value).toEqual([]);
    expect(location.hash).toBe('');
  });

  it('Retry after expiry starts a new code with its own deadline', async () => {
    let starts = 0;
    const calls = backEnd(null, {
      auth_start: () => authorization({ device_code: `dev-${++starts}`, expires_in: 3, interval: 2 }),
    });
    await open();
    await advance(4000);
    expect(screen.getByRole('alert').textContent).toBe('Code expired');
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await advance(0);
    await advance(2000);
    expect(calls.filter((c) => c.cmd === 'auth_poll').map((c) => c.args.deviceCode)).toEqual(['dev-1', 'dev-2']);
    expect(screen.getByTestId('user-code')).toBeTruthy();
    await advance(2000);
    expect(screen.getByRole('alert').textContent).toBe('Code expired');
  });
});
