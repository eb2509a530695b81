import { act, fireEvent, render, screen } from '@testing-library/preact';
import { options, type VNode } from 'preact';
import { describe, expect, it } from 'vitest';
import { LibraryPage } from './LibraryPage';
import type { LibraryAnswer } from '../core/types';
import { gameUpdates, installedBySlug, route, runningSlugs, signedIn } from '../core/state';
import { installedRecord, summary } from '../test/fixtures';
import { envelope, installNative, settle } from '../test/native';

function library(answer: () => unknown) {
  return installNative({
    api: (args) => (args.method === 'GET' && args.path === '/api/launcher/library' ? answer() : envelope(null, 404)),
    install: () => null,
  });
}

const answer: LibraryAnswer = {
  owned: [
    { ...summary('played', { title: 'Played', genre: 'RPG' }), playtimeSeconds: 7200 },
    { ...summary('fresh', { title: 'Fresh', genre: 'Cozy' }), playtimeSeconds: 0 },
  ],
  wishlist: [summary('wish', { title: 'Wished' })],
};

function tabCounts() {
  return ['installed', 'owned', 'wishlist'].map((tab) => screen.getByTestId(`lib-${tab}`).querySelector('small')!.textContent);
}

async function openLibrary(tab?: string) {
  route.value = tab ? `/library?tab=${tab}` : '/library';
  const view = render(<LibraryPage />);
  await act(settle);
  return view;
}

describe('library tabs', () => {
  it.each<[string, boolean, string | undefined, LibraryAnswer, string, string, string | null]>([
    ['installed, signed out', false, undefined, answer, 'Your library is empty', 'Install a game from the store – it takes one click.', '/store'],
    ['owned, signed out', false, 'owned', answer, 'Sign in to see your friends, wishlist and achievements.', '', '/login'],
    ['wishlist, signed out', false, 'wishlist', answer, 'Sign in to see your friends, wishlist and achievements.', '', '/login'],
    ['owned, signed in, nothing played', true, 'owned', { owned: [], wishlist: [] }, 'Nothing here yet', '', '/store'],
    ['wishlist, signed in, nothing wished', true, 'wishlist', { owned: [], wishlist: [] }, 'Your wishlist is empty', '', '/store'],
    ['an unknown tab falls back to installed', true, 'bogus', answer, 'Your library is empty', 'Install a game from the store – it takes one click.', '/store'],
  ])('%s', async (_name, signed, tab, data, title, lead, target) => {
    signedIn.value = signed;
    library(() => envelope(data));
    await openLibrary(tab);
    const empty = screen.getByTestId('empty');
    expect(empty.querySelector('h2')!.textContent).toBe(title);
    expect(empty.querySelector('p')?.textContent ?? '').toBe(lead);
    fireEvent.click(empty.querySelector('button')!);
    expect(location.hash).toBe(`#${target}`);
  });

  it('marks the current tab, counts every tab and navigates by the route', async () => {
    signedIn.value = true;
    installedBySlug.value = new Map([['a', installedRecord('a')]]);
    library(() => envelope(answer));
    await openLibrary('wishlist');
    expect(screen.getByRole('tablist').className).toBe('seg');
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((b) => [b.textContent, b.className, b.getAttribute('aria-selected')])).toEqual([
      ['Installed 1', '', 'false'],
      ['Played & downloaded 2', '', 'false'],
      ['Wishlist 1', 'on', 'true'],
    ]);
    expect(screen.getByTestId('wishlist-grid').querySelectorAll('[data-testid="game-card"]')).toHaveLength(1);
    fireEvent.click(screen.getByTestId('lib-owned'));
    expect(location.hash).toBe('#/library?tab=owned');
  });

  it('asks once the user is signed in and keeps the answer for the next visit', async () => {
    let status = 200;
    const calls = library(() => envelope(answer, status));
    const first = await openLibrary('owned');
    expect(calls).toHaveLength(0);
    expect(tabCounts()).toEqual(['0', '0', '0']);

    await act(() => {
      signedIn.value = true;
    });
    await act(settle);
    expect(calls.map((c) => [c.cmd, c.args.method, c.args.path])).toEqual([['api', 'GET', '/api/launcher/library']]);
    expect(tabCounts()).toEqual(['0', '2', '1']);
    first.unmount();

    // The next visit, with the service failing: the cache is drawn, not replaced.
    status = 500;
    const second = render(<LibraryPage />);
    await act(settle);
    expect(calls).toHaveLength(2);
    expect(tabCounts()).toEqual(['0', '2', '1']);
    expect(screen.getAllByTestId('game-card').map((c) => c.getAttribute('data-slug'))).toEqual(['played', 'fresh']);

    // Signed out: nothing of the account is counted any more, and nothing comes back with the
    // next sign-in until the store answers for it.
    await act(() => {
      signedIn.value = false;
    });
    expect(tabCounts()).toEqual(['0', '0', '0']);
    expect(screen.getByTestId('empty').textContent).toContain('Sign in');
    second.unmount();
    signedIn.value = true;
    render(<LibraryPage />);
    await act(settle);
    expect(calls).toHaveLength(3);
    expect(tabCounts()).toEqual(['0', '0', '0']);
  });

  it('subtitles played games with their playtime and the rest with their genre', async () => {
    signedIn.value = true;
    library(() => envelope(answer));
    await openLibrary('owned');
    const cards = screen.getAllByTestId('game-card');
    expect(cards.map((c) => c.querySelector('.gmeta .muted')!.textContent)).toEqual(['2.0 h', 'Cozy']);
  });
});

describe('installed tab', () => {
  it('draws the games most recently played first, never-played last by title', async () => {
    installedBySlug.value = new Map([
      ['zeta', installedRecord('zeta', { title: 'Zeta', lastPlayedAt: 0 })],
      ['old', installedRecord('old', { title: 'Old', lastPlayedAt: 1_600_000_000 })],
      ['alpha', installedRecord('alpha', { title: 'Alpha', lastPlayedAt: 0 })],
      ['new', installedRecord('new', { title: 'New', lastPlayedAt: 1_710_504_000, playtimeSeconds: 5400 })],
    ]);
    runningSlugs.value = new Set(['old']);
    library(() => envelope(answer));
    await openLibrary();
    const tiles = screen.getAllByTestId('lib-tile');
    expect(tiles.map((t) => t.getAttribute('data-slug'))).toEqual(['new', 'old', 'alpha', 'zeta']);
    expect(tiles.map((t) => t.className)).toEqual(['libtile', 'libtile running', 'libtile', 'libtile']);
    expect(tiles[0].querySelector('.libinfo b')!.textContent).toBe('New');
    expect(tiles[0].querySelector('.libinfo .muted')!.textContent).toBe('1.5 h · Last played Mar 15, 2024');
    expect(tiles[2].querySelector('.libinfo .muted')!.textContent).toBe('0 min · Last played Never');
    // The game that runs says so, not the last time it was played.
    expect(tiles[1].querySelector('.libinfo .muted')!.textContent).toMatch(/ · Playing now$/);
    expect(tiles[0].querySelector('a.libcover')!.getAttribute('href')).toBe('#/game/new');
    // The action button follows the game's state: running, else play.
    expect(tiles[1].querySelector('[data-testid="running"]')).not.toBeNull();
    expect(tiles[0].querySelector('[data-testid="play"]')).not.toBeNull();
  });

  it.each([
    ['the store knows more (play on another machine)', 600, 7200, '2.0 h'],
    ['the launcher knows more (a session not yet reported)', 7200, 600, '2.0 h'],
  ])('shows the playtime the game page shows when %s', async (_name, local, store, shown) => {
    signedIn.value = true;
    installedBySlug.value = new Map([['played', installedRecord('played', { title: 'Played', playtimeSeconds: local })]]);
    library(() => envelope({ ...answer, owned: [{ ...answer.owned[0], playtimeSeconds: store }] }));
    await openLibrary();
    expect(screen.getByTestId('lib-tile').querySelector('.libinfo .muted')!.textContent).toMatch(new RegExp(`^${shown} · `));
  });

  it('shows the update pill and updates with the look of the installed record', async () => {
    installedBySlug.value = new Map([
      ['a', installedRecord('a', { title: 'Aurora', coverUrl: 'https://cdn.quilmor.gg/a.png', glyph: '🌌' })],
      ['b', installedRecord('b')],
    ]);
    const calls = library(() => envelope(answer));
    await openLibrary();
    expect(screen.queryByText(/Update available/)).toBeNull();

    // A new version turns up while the page is open.
    await act(() => {
      gameUpdates.value = new Map([['a', '2.0']]);
    });
    const [tileA, tileB] = screen.getAllByTestId('lib-tile');
    expect(tileA.querySelector('.libcover .pill.cyan')!.textContent).toBe('⟳ Update available');
    expect(tileB.querySelector('.pill')).toBeNull();
    const update = tileA.querySelector<HTMLButtonElement>('[data-testid="update"]')!;
    expect(update.textContent).toBe('⟳ Update · v2.0');
    fireEvent.click(update);
    await act(settle);
    expect(calls.filter((c) => c.cmd === 'install').map((c) => c.args)).toEqual([
      {
        slug: 'a',
        meta: { coverUrl: 'https://cdn.quilmor.gg/a.png', coverGradient: 'linear-gradient(#000, #111)', glyph: '🌌', title: 'Aurora' },
      },
    ]);
    // The optimistic entry turns the tile's button into the bar at once.
    expect(tileA.querySelector('[data-testid="install-progress"]')).not.toBeNull();
  });

  it('redraws one tile when one game starts, and none when the library answer arrives', async () => {
    signedIn.value = true;
    installedBySlug.value = new Map(['a', 'b', 'c'].map((slug) => [slug, installedRecord(slug)]));
    library(() => envelope(answer));
    render(<LibraryPage />);
    const redrawn: string[] = [];
    const before = options.diffed;
    options.diffed = (vnode: VNode<any>) => {
      if (vnode.type === 'div' && vnode.props['data-testid'] === 'lib-tile') redrawn.push(vnode.props['data-slug']);
      before?.(vnode);
    };
    try {
      await act(settle);
      expect(tabCounts()).toEqual(['3', '2', '1']);
      expect(redrawn).toEqual([]);
      await act(() => {
        runningSlugs.value = new Set(['b']);
      });
      expect(redrawn).toEqual(['b']);
    } finally {
      options.diffed = before;
    }
  });
});
