import { act, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FriendsPage, relationOf, type FriendsAnswer, type Notice, type Person } from './FriendsPage';
import { uiLanguage } from '../core/i18n';
import { pollNotifications } from '../core/presence';
import { isOffline, me, signedIn, toastList, unreadCount } from '../core/state';
import { envelope, installNative, settle, type Call } from '../test/native';

function person(id: string, over: Partial<Person> = {}): Person {
  return { id, username: id, displayName: `Name ${id}`, avatarUrl: null, avatarColor: '#123456', online: false, ...over };
}

function answer(over: Partial<FriendsAnswer> = {}): FriendsAnswer {
  return { friends: [], incoming: [], outgoing: [], activity: [], ...over };
}

function notice(i: number, read: boolean, over: Partial<Notice> = {}): Notice {
  return { id: `n${i}`, type: 'FRIEND_ACCEPTED', read, at: 1_700_000_000, actor: person(`a${i}`), ...over };
}

type Routes = Record<string, (args: { body: any; path: string }) => unknown>;

/** The store as the page meets it; a path not listed answers 404. Keys are "METHOD path". */
function store(routes: Routes) {
  return installNative({
    api: (args) => {
      const path = args.path as string;
      const key = `${args.method} ${path.split('?')[0]}`;
      const handler = routes[key];
      return handler ? handler({ body: args.body, path }) : envelope(null, 404);
    },
    open_url: (args) => {
      if (!/^https?:/.test(args.url)) throw 'Only web addresses can be opened';
      return null;
    },
  });
}

function sent(calls: Call[], method: string, path: string): Call[] {
  return calls.filter((c) => c.cmd === 'api' && c.args.method === method && c.args.path.split('?')[0] === path);
}

async function openPage() {
  const view = render(<FriendsPage />);
  await act(() => settle(10));
  return view;
}

const text = (el: Element | null) => (el as HTMLElement | null)?.textContent ?? '';

afterEach(() => {
  vi.useRealTimers();
});

describe('relation of a person to the user', () => {
  const a = answer({
    friends: [person('f'), person('both')],
    outgoing: [person('o'), person('oi')],
    incoming: [person('i'), person('oi'), person('both')],
  });
  it.each<[string, string, FriendsAnswer | null]>([
    ['f', 'friends', a],
    ['o', 'out', a],
    ['i', 'in', a],
    ['x', 'none', a],
    // The order decides when the lists disagree: friends, then sent, then received.
    ['both', 'friends', a],
    ['oi', 'out', a],
    // Without a friends answer nobody is related.
    ['f', 'none', null],
  ])('%s → %s', (id, relation, given) => {
    expect(relationOf(id, given)).toBe(relation);
  });
});

describe('loading the friends page', () => {
  it('shows 8 of 10 notifications, marks all 10 seen and read, and keeps the unread ones highlighted', async () => {
    signedIn.value = true;
    unreadCount.value = 3;
    // A first poll has passed: from here on, unseen unread notifications raise toasts.
    let notes: Notice[] = [];
    const calls = store({
      'GET /api/launcher/friends': () => envelope(answer()),
      'GET /api/launcher/notifications': () => envelope({ notifications: notes }),
      'POST /api/launcher/notifications': () => envelope({ ok: true }),
    });
    await pollNotifications();
    notes = Array.from({ length: 10 }, (_, i) => notice(i, i % 3 !== 0));

    await openPage();
    const rows = document.querySelectorAll('.nrow');
    expect(rows).toHaveLength(8);
    expect([...rows].map((r) => r.className)).toEqual([
      'nrow unread', 'nrow', 'nrow', 'nrow unread', 'nrow', 'nrow', 'nrow unread', 'nrow',
    ]);
    expect(text(rows[0])).toContain('Name a0 accepted your friend request');
    const marks = sent(calls, 'POST', '/api/launcher/notifications');
    expect(marks.map((c) => c.args.body)).toEqual([{}]);
    expect(unreadCount.value).toBe(0);

    // The heartbeat's next poll finds all ten already seen, the two not drawn among them.
    await pollNotifications();
    expect(toastList.value).toEqual([]);
  });

  it.each<[string, () => unknown, number, number]>([
    ['nothing unread: no mark-read request, the count stays', () => envelope({ notifications: [notice(1, true)] }), 0, 5],
    ['the answer failed: nothing marked', () => envelope({ error: 'down' }, 500), 0, 5],
    ['one unread: marked read', () => envelope({ notifications: [notice(1, false)] }), 1, 0],
  ])('%s', async (_name, notifications, posts, unread) => {
    signedIn.value = true;
    unreadCount.value = 5;
    const calls = store({
      'GET /api/launcher/friends': () => envelope(answer()),
      'GET /api/launcher/notifications': notifications,
      'POST /api/launcher/notifications': () => envelope({ ok: true }),
    });
    await openPage();
    expect(sent(calls, 'POST', '/api/launcher/notifications')).toHaveLength(posts);
    expect(unreadCount.value).toBe(unread);
  });

  it('sets the count to 0 even when the mark-read request is refused', async () => {
    signedIn.value = true;
    unreadCount.value = 2;
    store({
      'GET /api/launcher/friends': () => envelope(answer()),
      'GET /api/launcher/notifications': () => envelope({ notifications: [notice(1, false), notice(2, false)] }),
      'POST /api/launcher/notifications': () => envelope({ error: 'nope' }, 500),
    });
    await openPage();
    expect(unreadCount.value).toBe(0);
  });

  it('signed out shows only the sign-in empty state and asks nothing; signing in loads the page', async () => {
    const calls = store({
      'GET /api/launcher/friends': () => envelope(answer({ incoming: [person('w')] })),
      'GET /api/launcher/notifications': () => envelope({ notifications: [] }),
    });
    await openPage();
    const empty = screen.getByTestId('empty');
    expect(text(empty.querySelector('.emptyic'))).toBe('👾');
    expect(text(empty.querySelector('h2'))).toBe('Sign in to see your friends, wishlist and achievements.');
    expect(document.querySelector('.friendspage')).toBeNull();
    expect(calls).toHaveLength(0);
    fireEvent.click(empty.querySelector('button')!);
    expect(location.hash).toBe('#/login');

    await act(() => {
      signedIn.value = true;
    });
    await act(() => settle(10));
    expect(screen.getByTestId('requests')).toBeTruthy();
    expect(sent(calls, 'GET', '/api/launcher/friends')).toHaveLength(1);
  });
});

describe('what the friends page draws', () => {
  const full = answer({
    friends: [
      person('p', { displayName: 'Mira Okafor', online: true, nowPlaying: { title: 'Ember Drift' } } as Partial<Person>),
      person('t', { displayName: 'Tom Kr', online: true }),
      person('l', { displayName: 'Ilse Lumen' }),
    ],
    incoming: [person('w', { displayName: 'Wren Field', username: 'wrenfield' })],
    activity: [
      { type: 'ACHIEVEMENT', user: person('p', { displayName: 'Mira Okafor' }), game: { slug: 'ember drift', title: 'Ember Drift' }, achievement: { name: 'Ten in a row' }, at: 1_700_000_000 },
      { type: 'PLAYED', user: person('t', { displayName: 'Tom Kr' }), game: { slug: 'star', title: 'Star Garden' }, seconds: 5400, at: '2024-03-05T10:00:00Z' },
    ],
  });

  it('lays out requests, both kinds of activity, and the friend list with its online count', async () => {
    signedIn.value = true;
    me.value = { user: { displayName: 'Nova', profileUrl: 'https://quilmor.gg/u/nova' }, unread: 0 };
    store({
      'GET /api/launcher/friends': () => envelope(full),
      'GET /api/launcher/notifications': () =>
        envelope({
          notifications: [
            notice(1, true, { type: 'ACHIEVEMENT', data: { name: 'High noon', game: 'Sundial', points: 20 }, actor: null }),
            notice(2, true, { type: 'FRIEND_REQUEST', actor: person('w', { displayName: 'Wren Field' }) }),
          ],
        }),
    });
    await openPage();
    expect(document.querySelector('.page.friendspage')).toBeTruthy();
    expect(text(document.querySelector('.pagehead button'))).toBe('Profile on quilmor.gg ↗');

    const requests = screen.getByTestId('requests');
    expect(requests.className).toBe('card glow');
    expect(text(requests.querySelector('h3'))).toBe('Friend requests 1');
    expect(text(requests.querySelector('.frow'))).toBe('WFWren Field @wrenfieldAcceptDecline');

    const feed = [...screen.getByTestId('activity').querySelectorAll('.feedrow')];
    expect(text(feed[0].querySelector('.grow > div'))).toBe('Mira Okafor 🏆 Ten in a row · Ember Drift');
    expect(feed[0].querySelector('b.lime')!.textContent).toBe('Ten in a row');
    expect(feed[0].querySelector('a')!.getAttribute('href')).toBe('#/game/ember%20drift');
    expect(text(feed[1].querySelector('.grow > div'))).toBe('Tom Kr ▶ Star Garden (1.5 h)');
    expect(text(feed[1].querySelector('.grow > .small.muted'))).toBe('Mar 5, 2024');

    expect([...document.querySelectorAll('.nrow .grow')].map(text)).toEqual([
      '🏆 High noon Sundial',
      'Wren Field sent you a friend request',
    ]);

    const list = screen.getByTestId('friend-list');
    expect(text(list.querySelector('h3'))).toBe('Friends 2 online / 3');
    expect([...list.querySelectorAll('details.frow.fd summary .grow')].map(text)).toEqual([
      'Mira Okafor▶ Ember Drift',
      'Tom KrOnline',
      'Ilse LumenOffline',
    ]);
    expect(list.querySelectorAll('.danger')).toHaveLength(3);
  });

  it('offline, shows what the store last said without calling anyone online, and greys every presence dot', async () => {
    signedIn.value = true;
    isOffline.value = true;
    const friends = [
      { ...person('m', { displayName: 'Mira Okafor', online: true }), nowPlaying: { title: 'Ember Drift' } },
      { ...person('t', { displayName: 'Tom Kr', online: true }), nowPlaying: null },
      { ...person('i', { displayName: 'Ilse Lumen' }), nowPlaying: null },
    ];
    store({
      'GET /api/launcher/friends': () => ({
        status: 200,
        data: answer({ friends, incoming: [person('w', { displayName: 'Wren Field', online: true })] }),
        offline: true,
      }),
      'GET /api/launcher/notifications': () => ({ status: 200, data: { notifications: [] }, offline: true }),
    });
    await openPage();
    const list = screen.getByTestId('friend-list');
    expect(text(list.querySelector('h3'))).toBe('Friends 3');
    expect(text(screen.getByTestId('friends-stale'))).toBe('You’re offline – this is what the store last said about your friends.');
    expect([...list.querySelectorAll('details.frow.fd summary .grow')].map(text)).toEqual([
      'Mira Okafor▶ Ember Drift',
      'Tom Kr',
      'Ilse Lumen',
    ]);
    expect(list.querySelector('.lime, .cyan')).toBeNull();
    // Every presence dot on the page, a request's too, is grey: none claims anyone is online.
    expect([...document.querySelectorAll('.friendspage .ava')].map((a) => a.className)).toEqual(Array(4).fill('ava off'));

    // The store answers again: presence is live once more.
    await act(() => {
      isOffline.value = false;
    });
    expect([...list.querySelectorAll('details.frow.fd summary .grow')].map(text)).toEqual([
      'Mira Okafor▶ Ember Drift',
      'Tom KrOnline',
      'Ilse LumenOffline',
    ]);
    expect(screen.queryByTestId('friends-stale')).toBeNull();
  });

  it('opens the profile page in the browser and reports a refusal', async () => {
    signedIn.value = true;
    me.value = { user: { displayName: 'Nova', profileUrl: 'https://quilmor.gg/u/nova' }, unread: 0 };
    const calls = store({});
    await openPage();
    fireEvent.click(document.querySelector('.pagehead button')!);
    await act(() => settle());
    expect(calls.filter((c) => c.cmd === 'open_url').map((c) => c.args.url)).toEqual(['https://quilmor.gg/u/nova']);
    expect(toastList.value).toEqual([]);

    me.value = { user: { displayName: 'Nova', profileUrl: 'file:///etc/passwd' }, unread: 0 };
    await act(() => settle());
    fireEvent.click(document.querySelector('.pagehead button')!);
    await act(() => settle());
    expect(toastList.value.map((t) => [t.kind, t.title])).toEqual([['err', 'Only web addresses can be opened']]);
  });

  it.each<[string, Partial<FriendsAnswer>, 'en' | 'cz', string, boolean]>([
    ['friends, no activity', { friends: [person('f')] }, 'en', 'When your friends play or unlock something, it shows up here.', false],
    ['friends, no activity, Czech', { friends: [person('f')] }, 'cz', 'Až si kamarádi něco zahrají nebo odemknou, uvidíš to tady.', false],
    ['no friends', {}, 'en', 'Find people you know by their Quilmor username and see what they play.', true],
  ])('%s', async (_name, given, lang, activityText, noFriends) => {
    signedIn.value = true;
    uiLanguage.value = lang;
    store({
      'GET /api/launcher/friends': () => envelope(answer(given)),
      'GET /api/launcher/notifications': () => envelope({ notifications: [] }),
    });
    await openPage();
    const cards = document.querySelectorAll('.fcols .card');
    expect(text(cards[0].querySelector('p.small.muted'))).toBe(activityText);
    expect(screen.getByTestId('friend-list').querySelector('[data-testid="empty"] h2')?.textContent).toBe(noFriends ? 'No friends yet' : undefined);
  });

  it('keeps the placeholder and 0 / 0 while the friends answer fails', async () => {
    signedIn.value = true;
    store({ 'GET /api/launcher/friends': () => envelope({ error: 'down' }, 503) });
    await openPage();
    expect(document.querySelectorAll('.card .skel.line')).toHaveLength(1);
    expect(text(screen.getByTestId('friend-list').querySelector('h3'))).toBe('Friends 0 online / 0');
    expect(screen.queryByTestId('empty')).toBeNull();
    expect(document.querySelectorAll('.nrow')).toHaveLength(0);
  });
});

describe('people search', () => {
  const relations = answer({
    friends: [person('f', { displayName: 'Friend' })],
    outgoing: [person('o', { displayName: 'Asked' })],
    incoming: [person('i', { displayName: 'Asker' })],
  });

  async function type(value: string) {
    await act(() => {
      fireEvent.input(screen.getByTestId('friend-search'), { target: { value } });
    });
  }

  const results = () => screen.getByTestId('friend-search').parentElement!.querySelectorAll(':scope > .frow');

  /** Moves the fake clock on, letting the replies it releases be drawn. */
  async function wait(ms: number) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  }

  function searches(calls: Call[]) {
    return sent(calls, 'GET', '/api/launcher/users').map((c) => c.args.path);
  }

  it('asks 200 ms after the last change, with the trimmed text encoded; one character asks nothing', async () => {
    vi.useFakeTimers();
    signedIn.value = true;
    const calls = store({
      'GET /api/launcher/friends': () => envelope(answer()),
      'GET /api/launcher/users': ({ path }) => envelope({ users: [person(path.split('=')[1])] }),
    });
    render(<FriendsPage />);
    await wait(10);

    await type('  a ');
    await wait(1000);
    expect(searches(calls)).toEqual([]);

    await type('ab');
    await wait(150);
    await type(' a&b ');
    await wait(199);
    expect(searches(calls)).toEqual([]);
    await wait(1);
    expect(searches(calls)).toEqual(['/api/launcher/users?q=a%26b']);
    await wait(10);
    expect(results()).toHaveLength(1);

    // Down to one character: the results go at once, and a search still waiting is dropped.
    await type('xyz');
    await wait(100);
    await type('x');
    expect(results()).toHaveLength(0);
    await wait(1000);
    expect(searches(calls)).toEqual(['/api/launcher/users?q=a%26b']);
  });

  it('offers what fits each relation and keeps the results when a search fails', async () => {
    signedIn.value = true;
    let status = 200;
    const calls = store({
      'GET /api/launcher/friends': () => envelope(relations),
      'GET /api/launcher/notifications': () => envelope({ notifications: [] }),
      'GET /api/launcher/users': () =>
        envelope({ users: [person('f', { displayName: 'Friend' }), person('o', { displayName: 'Asked' }), person('i', { displayName: 'Asker' }), person('n', { displayName: 'New' })] }, status),
      'POST /api/launcher/friends': () => envelope({ ok: true }),
    });
    await openPage();
    await type('as');
    await act(() => settle(10));
    await act(() => new Promise((r) => setTimeout(r, 220)));
    await act(() => settle(10));
    const rows = [...results()];
    // What follows the name: nothing for a friend.
    const control = (r: Element) => text(r.querySelector(':scope > :not(.ava):not(.grow)'));
    expect(rows.map((r) => [r.querySelector('b')!.textContent, control(r)])).toEqual([
      ['Friend', ''],
      ['Asked', 'Request sent'],
      ['Asker', 'Accept'],
      ['New', '+'],
    ]);
    expect(rows[3].querySelector('[data-testid="add-friend"]')).toBeTruthy();

    fireEvent.click(rows[3].querySelector('[data-testid="add-friend"]')!);
    await act(() => settle(10));
    expect(sent(calls, 'POST', '/api/launcher/friends').map((c) => c.args.body)).toEqual([{ action: 'add', userId: 'n' }]);
    expect(toastList.value.map((t) => [t.kind, t.title, t.body])).toEqual([['ok', 'New', 'Request sent']]);
    fireEvent.click(rows[2].querySelector('button')!);
    await act(() => settle(10));
    expect(sent(calls, 'POST', '/api/launcher/friends').map((c) => c.args.body)[1]).toEqual({ action: 'accept', userId: 'i' });

    status = 500;
    await type('asd');
    await act(() => new Promise((r) => setTimeout(r, 220)));
    await act(() => settle(10));
    expect(searches(calls)).toHaveLength(2);
    expect(results()).toHaveLength(4);
  });
});

describe('friend actions', () => {
  const friends = answer({ friends: [person('f', { displayName: 'Fay' })], incoming: [person('w', { displayName: 'Wren' })] });

  it.each<[string, string, () => unknown, [string, string, string | undefined][]]>([
    ['accept, done: no toast', 'accept', () => envelope({ ok: true }), []],
    ['decline, refused with a text', 'decline', () => envelope({ error: 'No friend request from Wren' }, 409), [['err', 'No friend request from Wren', undefined]]],
    ['remove, refused without a text', 'remove', () => envelope({}, 500), [['err', 'Error', undefined]]],
    ['block, refused with an empty text', 'block', () => envelope({ error: '' }, 400), [['err', 'Error', undefined]]],
    ['remove, the call itself failed', 'remove', () => { throw 'Can’t reach the store'; }, [['err', 'Can’t reach the store', undefined]]],
  ])('%s', async (_name, action, reply, toasts) => {
    signedIn.value = true;
    const calls = store({
      'GET /api/launcher/friends': () => envelope(friends),
      'GET /api/launcher/notifications': () => envelope({ notifications: [] }),
      'POST /api/launcher/friends': () => reply(),
    });
    await openPage();
    const button: Record<string, () => Element> = {
      accept: () => screen.getByTestId('accept'),
      decline: () => screen.getByTestId('requests').querySelector('.ghost')!,
      remove: () => screen.getByTestId('friend-list').querySelector('.btnrow .ghost:not(.danger)')!,
      block: () => screen.getByTestId('friend-list').querySelector('.danger')!,
    };
    const loads = () => sent(calls, 'GET', '/api/launcher/friends').length;
    const before = loads();
    fireEvent.click(button[action]());
    await act(() => settle(10));
    expect(sent(calls, 'POST', '/api/launcher/friends').map((c) => c.args.body)).toEqual([
      { action, userId: action === 'accept' || action === 'decline' ? 'w' : 'f' },
    ]);
    expect(toastList.value.map((t) => [t.kind, t.title, t.body])).toEqual(toasts);
    // Whatever the answer, the page loads again.
    expect(loads()).toBe(before + 1);
  });
});

describe('finding what a row is about', () => {
  const friendsAnswer = answer({
    friends: [person('fay', { displayName: 'Fay' })],
    incoming: [person('wren', { displayName: 'Wren' })],
    outgoing: [person('olga', { displayName: 'Olga' })],
  });

  async function openWith(notifications: Notice[]) {
    signedIn.value = true;
    store({
      'GET /api/launcher/friends': () => envelope(friendsAnswer),
      'GET /api/launcher/notifications': () => envelope({ notifications }),
      'GET /api/launcher/users': () => envelope({ users: [person('olga', { displayName: 'Olga' })] }),
    });
    await openPage();
  }

  it('shows a ⋯ on every friend row, which opens Remove and Block', async () => {
    await openWith([]);
    const row = screen.getByTestId('friend-list').querySelector('details.frow') as HTMLDetailsElement;
    const more = row.querySelector('summary .fmore');
    expect(text(more)).toBe('⋯');
    expect(row.querySelector('summary')!.getAttribute('title')).toBe('Remove or block Fay');
    expect(row.open).toBe(false);
    fireEvent.click(row.querySelector('summary')!);
    row.open = true; // the emulated document does not toggle a disclosure on a click
    expect([...row.querySelectorAll('.btnrow button')].map(text)).toEqual(['Remove', 'Block']);
  });

  it.each<[string, Notice, string | null, string | null]>([
    ['an achievement opens its game', notice(1, false, { type: 'ACHIEVEMENT', data: { name: 'Night owl', game: 'Moonmoth', slug: 'moon moth' }, actor: null }), '#/game/moon%20moth', null],
    ['a request shows the request with its Accept', notice(2, false, { type: 'FRIEND_REQUEST', actor: person('wren', { displayName: 'Wren' }) }), null, 'requests:wren'],
    ['an accepted request shows the new friend, opened', notice(3, true, { type: 'FRIEND_ACCEPTED', actor: person('fay', { displayName: 'Fay' }) }), null, 'friends:fay'],
    ['a request already answered leads nowhere', notice(4, true, { type: 'FRIEND_REQUEST', actor: person('gone') }), null, null],
    ['an achievement without its game leads nowhere', notice(5, true, { type: 'ACHIEVEMENT', data: { name: 'Old', game: 'Lost' }, actor: null }), null, null],
  ])('%s', async (_name, n, href, reveals) => {
    await openWith([n]);
    const row = document.querySelector('.nrow')!;
    if (href) {
      expect(row.tagName).toBe('A');
      expect(row.getAttribute('href')).toBe(href);
      return;
    }
    if (!reveals) {
      expect(row.tagName).toBe('DIV');
      return;
    }
    expect(row.tagName).toBe('BUTTON');
    fireEvent.click(row);
    const [where, user] = reveals.split(':');
    const list = screen.getByTestId(where === 'requests' ? 'requests' : 'friend-list');
    const target = list.querySelector(`.frow[data-user="${user}"]`)!;
    if (where === 'requests') {
      expect(document.activeElement).toBe(target.querySelector('[data-testid="accept"]'));
    } else {
      expect((target as HTMLDetailsElement).open).toBe(true);
      expect(document.activeElement).toBe(target.querySelector('summary'));
    }
  });

  it('keeps a sent request listed under sent requests when the search is cleared', async () => {
    await openWith([]);
    const outgoing = () => [...screen.getByTestId('outgoing').querySelectorAll('.frow')].map((r) => (r as HTMLElement).dataset.user);
    expect(outgoing()).toEqual(['olga']);
    const field = screen.getByTestId('friend-search');
    fireEvent.input(field, { target: { value: 'olga' } });
    await act(() => new Promise((done) => setTimeout(done, 250)));
    await act(() => settle(10));
    // The search found her, with the request she has.
    expect(text(document.querySelector('.fsearch ~ .frow[data-user="olga"] > .small.muted'))).toBe('Request sent');
    fireEvent.input(field, { target: { value: '' } });
    await act(() => settle(1));
    expect(outgoing()).toEqual(['olga']);
    expect(text(screen.getByTestId('outgoing').querySelector('h3'))).toBe('Sent requests 1');
  });
});
