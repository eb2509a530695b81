import { act, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { AppRoot } from '../shell/App';
import { GamePage } from './GamePage';
import { catalogPath, searchRouteWith, SearchPage } from './SearchPage';
import { formatDate, uiLanguage } from '../core/i18n';
import {
  installedBySlug,
  isOffline,
  me,
  platformInfo,
  progressBySlug,
  route,
  runningSlugs,
  signedIn,
  takeAfterSignIn,
  toastList,
  unreadCount,
} from '../core/state';
import { StorePage } from './StorePage';
import { detail, installedRecord, progress, summary } from '../test/fixtures';
import { envelope, installNative, settle, type Commands } from '../test/native';

function api(routes: Record<string, (body: any) => unknown>, extra: Commands = {}) {
  return installNative({
    api: (args) => {
      const handler = routes[`${args.method} ${args.path}`];
      return handler ? handler(args.body) : envelope(null, 404);
    },
    ...extra,
  });
}

describe('title bar and sidebar badges', () => {
  it('caps the title bar at 9+ while the sidebar shows the count', () => {
    signedIn.value = true;
    me.value = { user: { displayName: 'Ada Lovelace' }, unread: 10 };
    unreadCount.value = 10;
    progressBySlug.value = new Map([
      ['a', progress('a', 'downloading')],
      ['b', progress('b', 'paused')],
      ['c', progress('c', 'error')],
      ['d', progress('d', 'done')],
    ]);
    installNative({});
    render(<AppRoot />);
    expect(screen.getByTestId('unread').textContent).toBe('9+');
    expect(screen.getByTestId('nav-friends').querySelector('.badge')!.textContent).toBe('10');
    expect(screen.getByTestId('nav-downloads').querySelector('.badge')!.textContent).toBe('2');
    expect(screen.getByTestId('nav-store').querySelector('.badge')).toBeNull();
    expect(screen.queryByTestId('signin-top')).toBeNull();
  });

  it('lists installed games by last play, never-played last, and marks the running one', () => {
    installedBySlug.value = new Map([
      ['n', installedRecord('n', { title: 'Never B', lastPlayedAt: 0 })],
      ['m', installedRecord('m', { title: 'Never A', lastPlayedAt: 0 })],
      ['o', installedRecord('o', { title: 'Old', lastPlayedAt: 100 })],
      ['r', installedRecord('r', { title: 'Recent', lastPlayedAt: 200 })],
    ]);
    runningSlugs.value = new Set(['o']);
    route.value = '/game/o';
    installNative({});
    const { container } = render(<AppRoot />);
    const games = [...container.querySelectorAll('.sidegame')];
    expect(games.map((g) => g.getAttribute('title'))).toEqual(['Recent', 'Old', 'Never A', 'Never B']);
    expect(games.map((g) => g.className)).toEqual(['sidegame', 'sidegame on', 'sidegame', 'sidegame']);
    expect(games[1].querySelector('.dot')).not.toBeNull();
    expect(screen.getByTestId('nav-store').className).toBe('navi on');
  });

  it.each([
    ['Minimize', 'window_minimize'],
    ['Maximize', 'window_toggle_maximize'],
    ['Close', 'window_close'],
  ])('the %s button calls %s', async (label, cmd) => {
    const calls = installNative({ [cmd]: () => null });
    render(<AppRoot />);
    fireEvent.click(screen.getByRole('button', { name: label }));
    await settle();
    // The store page under the bar asks for its home; only the window command matters here.
    expect(calls.map((c) => c.cmd).filter((c) => c !== 'api')).toEqual([cmd]);
  });

  it('draws nothing of the shell on the player route', () => {
    route.value = '/player?slug=x&url=https%3A%2F%2Fplay.quilmor.gg%2Fx';
    const { container } = render(<AppRoot />);
    // The player page alone: no title bar, sidebar or main area around the game.
    expect(container.querySelector('.shell, .titlebar, .sidebar, main')).toBeNull();
    expect(container.firstElementChild?.className).toBe('player');
    expect(container.querySelector('iframe')!.getAttribute('src')).toBe('https://play.quilmor.gg/x');
  });
});

describe('store page', () => {
  const home = {
    gameOfWeek: summary('gotw', { gameOfWeek: true, tagline: 'Big', studio: { name: 'Moth' } }),
    staffPicks: [summary('a')],
    desktop: [],
    browser: [summary('b')],
    newReleases: [],
  };

  it.each<[string, () => unknown, string, string, boolean]>([
    ['out of reach', () => envelope({ error: 'offline' }, 0, true), 'You’re offline', 'The store can’t be reached and nothing from it is saved yet.', true],
    ['failing', () => envelope(null, 500), 'The store isn’t answering', 'Try again in a moment.', false],
  ])('with nothing cached and the store %s, says so and leads to the library', async (_n, answer, title, lead, offline) => {
    api({ 'GET /api/launcher/home': answer });
    render(<StorePage />);
    await act(settle);
    const empty = screen.getByTestId('empty');
    expect(empty.querySelector('h2')!.textContent).toBe(title);
    expect(empty.querySelector('p')!.textContent).toContain(lead);
    expect(empty.textContent).not.toContain('showing saved data');
    expect(isOffline.value).toBe(offline);
    fireEvent.click(screen.getByRole('button', { name: 'Open your library' }));
    expect(location.hash).toBe('#/library');
  });

  it.each<['en' | 'cz', string[], string, string]>([
    ['en', ['All', 'Action', 'Adventure', 'Puzzle', 'Platformer', 'Strategy', 'Cozy', 'RPG', 'Roguelike', 'Horror'], 'View game →', 'Puzzle'],
    ['cz', ['Vše', 'Akční', 'Dobrodružné', 'Logické', 'Plošinovky', 'Strategie', 'Pohodové', 'RPG', 'Roguelike', 'Horor'], 'Detail hry →', 'Logické'],
  ])('in %s names the genres, the hero link and the hero genre through the tables', async (lang, genres, open, heroGenre) => {
    uiLanguage.value = lang;
    api({ 'GET /api/launcher/home': () => envelope(home) });
    render(<StorePage />);
    await act(settle);
    const chips = [...document.querySelectorAll<HTMLAnchorElement>('.genrebar a')];
    expect(chips.map((a) => a.textContent)).toEqual(genres);
    // The links keep the store's genre ids whatever the language.
    expect(chips[6].getAttribute('href')).toBe('#/search?genre=Cozy');
    expect(screen.getByTestId('hero-open').textContent).toBe(open);
    expect(screen.getByTestId('hero').querySelector('.chips .chip')!.textContent).toBe(heroGenre);
  });

  it('paints the cached home at once on the next visit, and keeps it when the service fails', async () => {
    api({ 'GET /api/launcher/home': () => envelope(home) });
    const first = render(<StorePage />);
    expect(first.container.querySelector('.hero.skel')).not.toBeNull();
    await act(settle);
    first.unmount();

    api({ 'GET /api/launcher/home': () => envelope(null, 500) });
    render(<StorePage />);
    // Before any answer: drawn from the cache.
    expect(screen.getByTestId('hero').textContent).toContain('Title of gotw');
    await act(settle);
    expect(screen.getByTestId('hero').textContent).toContain('Moth');
    const rows = [...document.querySelectorAll('.row h2')].map((h) => h.textContent);
    expect(rows).toEqual(['Staff picks', 'Play instantly', 'New releases']);
    // Not installed: no action button in the hero, and the page link is the primary one.
    expect(screen.getByTestId('hero-open').className).toBe('btn big primary');
  });
});

describe('search page', () => {
  it.each([
    ['/search', 'q', 'neon drift', '/search?q=neon+drift'],
    ['/search?q=a&genre=RPG', 'genre', '', '/search?q=a'],
    ['/search?platform=WEB', 'platform', '', '/search?'],
    ['/search?sort=top', 'sort', 'new', '/search?sort=new'],
  ])('on %s setting %s to %j goes to %s', (from, key, value, to) => {
    expect(searchRouteWith(from, key, value)).toBe(to);
  });

  it.each([
    ['/search?', '/api/launcher/catalog'],
    ['/search?sort=new&q=x', '/api/launcher/catalog?q=x&sort=new'],
    ['/search?platform=desktop&genre=Cozy', '/api/launcher/catalog?genre=Cozy&platform=WINDOWS%2CMAC%2CLINUX'],
    ['/search?platform=WEB&q=', '/api/launcher/catalog?platform=WEB'],
  ])('%s asks for %s', (r, path) => {
    expect(catalogPath(r)).toBe(path);
  });

  it('waits for a pause in typing, then changes the route once', async () => {
    vi.useFakeTimers();
    try {
      route.value = '/search';
      const calls = api({});
      render(<SearchPage />);
      const input = screen.getByTestId('search-input') as HTMLInputElement;
      expect(document.activeElement).toBe(input);
      fireEvent.input(input, { target: { value: 'ne' } });
      vi.advanceTimersByTime(200);
      fireEvent.input(input, { target: { value: 'neon ' } });
      vi.advanceTimersByTime(249);
      expect(location.hash).toBe('');
      vi.advanceTimersByTime(1);
      // The text is not trimmed.
      expect(location.hash).toBe('#/search?q=neon+');
      expect(calls.filter((c) => c.cmd === 'api')).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows the query of the route it is on after Back or a link, and keeps what is typed past its own query', async () => {
    vi.useFakeTimers();
    try {
      route.value = '/search?q=neon';
      api({});
      render(<SearchPage />);
      const input = screen.getByTestId('search-input') as HTMLInputElement;
      expect(input.value).toBe('neon');
      // Back (or a link) to another query: the box follows the route.
      await act(async () => {
        route.value = '/search?q=star&genre=Cozy';
      });
      expect(input.value).toBe('star');
      await act(async () => {
        route.value = '/search?genre=Cozy';
      });
      expect(input.value).toBe('');
      // The page's own query coming back does not undo what was typed since it was sent.
      fireEvent.input(input, { target: { value: 'moth' } });
      vi.advanceTimersByTime(250);
      expect(location.hash).toBe('#/search?genre=Cozy&q=moth');
      fireEvent.input(input, { target: { value: 'moths' } });
      await act(async () => {
        route.value = '/search?genre=Cozy&q=moth';
      });
      expect(input.value).toBe('moths');
      // And Back to where the query was typed from shows that query again.
      await act(async () => {
        route.value = '/search?q=neon';
      });
      expect(input.value).toBe('neon');
    } finally {
      vi.useRealTimers();
    }
  });

  it.each<[string, string, boolean]>([
    ['a query', '/search?q=zzz', true],
    ['a genre and a platform', '/search?genre=Cozy&platform=WEB', true],
    ['nothing to clear', '/search', false],
  ])('with no games found for %s offers Clear filters: %s', async (_name, at, offered) => {
    route.value = at;
    api({ [`GET ${catalogPath(at)}`]: () => envelope({ games: [], total: 0, genres: [] }) });
    render(<SearchPage />);
    await act(settle);
    expect(screen.getByTestId('empty').querySelector('h2')!.textContent).toBe('No games found');
    const clear = screen.queryByRole('button', { name: 'Clear filters' });
    expect(!!clear).toBe(offered);
    if (!clear) return;
    fireEvent.click(clear);
    expect(location.hash).toBe('#/search');
    await act(async () => {
      route.value = '/search';
    });
    expect((screen.getByTestId('search-input') as HTMLInputElement).value).toBe('');
  });

  it.each<[string, () => unknown, string]>([
    ['out of reach with nothing saved', () => envelope({ error: 'offline' }, 0, true), 'You’re offline'],
    ['out of reach with an empty saved answer', () => envelope(null, 200, true), 'You’re offline'],
    ['failing', () => envelope(null, 500), 'The store isn’t answering'],
    ['refusing the call', () => {
      throw 'command api failed';
    }, 'The store isn’t answering'],
  ])('with the store %s, replaces the placeholder with why, and draws the next answer with games', async (_n, failing, title) => {
    route.value = '/search?q=neon';
    api({
      'GET /api/launcher/catalog?q=neon': failing,
      'GET /api/launcher/catalog?q=neon&sort=new': () => envelope({ games: [summary('a')], total: 1, genres: [] }),
    });
    const { container } = render(<SearchPage />);
    expect(container.querySelector('.gcard.skel')).not.toBeNull();
    await act(settle);
    expect(container.querySelector('.gcard.skel')).toBeNull();
    expect(screen.getByTestId('empty').querySelector('h2')!.textContent).toBe(title);

    await act(async () => {
      route.value = '/search?q=neon&sort=new';
    });
    await act(settle);
    expect(screen.queryByTestId('empty')).toBeNull();
    expect(screen.getByTestId('search-results').children).toHaveLength(1);
  });

  it('names its filter groups in the language of the interface', () => {
    uiLanguage.value = 'cz';
    route.value = '/search';
    api({});
    render(<SearchPage />);
    expect(screen.getAllByRole('group').map((g) => g.getAttribute('aria-label'))).toEqual(['Platforma', 'Řazení']);
  });

  it('draws genres in the language of the interface and clears a selected one on a second click', async () => {
    route.value = '/search?genre=Cozy';
    api({
      'GET /api/launcher/catalog?genre=Cozy': () =>
        envelope({ games: [summary('a')], total: 1, genres: [{ id: 'Cozy', ico: '☕', cz: 'Pohodové' }] }),
    });
    render(<SearchPage />);
    await act(settle);
    const chip = screen.getByRole('button', { name: '☕ Cozy' });
    expect(chip.className).toBe('chip on');
    expect(screen.getByTestId('search-results').children).toHaveLength(1);
    fireEvent.click(chip);
    expect(location.hash).toBe('#/search?');
  });
});

describe('long result lists', () => {
  it('draws the first cards at once and more as the end of the grid comes near', async () => {
    // The window's own observer, driven by hand: the emulated page has no layout to scroll.
    const observers: Array<(entries: Array<{ isIntersecting: boolean }>) => void> = [];
    const real = globalThis.IntersectionObserver;
    globalThis.IntersectionObserver = class {
      constructor(cb: (entries: Array<{ isIntersecting: boolean }>) => void) {
        observers.push(cb);
      }
      observe() {}
      disconnect() {}
    } as unknown as typeof IntersectionObserver;
    try {
      route.value = '/search?q=x';
      const games = Array.from({ length: 120 }, (_, i) => summary(`g${i}`));
      api({ 'GET /api/launcher/catalog?q=x': () => envelope({ games, total: 120, genres: [] }) });
      render(<SearchPage />);
      await act(settle);
      const grid = () => screen.getByTestId('search-results').children;
      expect(grid()).toHaveLength(48);
      await act(async () => observers[observers.length - 1]([{ isIntersecting: false }]));
      expect(grid()).toHaveLength(48);
      await act(async () => observers[observers.length - 1]([{ isIntersecting: true }]));
      expect(grid()).toHaveLength(96);
      await act(async () => observers[observers.length - 1]([{ isIntersecting: true }]));
      expect(grid()).toHaveLength(120);
      expect(document.querySelector('.grid-more')).toBeNull();
      expect(grid()[119].getAttribute('data-slug')).toBe('g119');
    } finally {
      globalThis.IntersectionObserver = real;
    }
  });
});

describe('game page', () => {
  it('shows the not-found state for a game that is neither answered nor installed', async () => {
    api({});
    render(<GamePage slug="ghost" />);
    expect(document.querySelector('.ghero.skel')).not.toBeNull();
    await act(settle);
    expect(screen.getByTestId('empty').textContent).toContain('No games found');
    // A game the store does not have stays missing: nothing to retry.
    expect(screen.queryByTestId('retry')).toBeNull();
  });

  it.each<[string, () => unknown, string]>([
    ['out of reach with nothing saved', () => envelope({ error: 'offline' }, 0, true), 'You’re offline, and this game’s page isn’t saved yet.'],
    ['a 404 from the offline copy', () => envelope(null, 404, true), 'You’re offline, and this game’s page isn’t saved yet.'],
    ['a failing service', () => envelope(null, 500), 'Try again in a moment.'],
    ['a refused call', () => {
      throw 'command api failed';
    }, 'Try again in a moment.'],
  ])('a game that cannot be loaded (%s) is not called missing, and Retry asks again', async (_n, failing, lead) => {
    let answer = failing;
    const calls = api({ 'GET /api/launcher/games/neon': () => answer() });
    render(<GamePage slug="neon" />);
    await act(settle);
    const empty = screen.getByTestId('empty');
    expect(empty.querySelector('h2')!.textContent).toBe('This game can’t be loaded');
    expect(empty.querySelector('p')!.textContent).toBe(lead);
    expect(empty.textContent).not.toContain('No games found');

    answer = () => envelope(detail('neon', { title: 'Neon' }));
    fireEvent.click(screen.getByTestId('retry'));
    await act(settle);
    expect(calls.map((c) => c.args.path)).toEqual(['/api/launcher/games/neon', '/api/launcher/games/neon']);
    expect(screen.getByTestId('game-title').textContent).toBe('Neon');
  });

  it('names its labels and the genre in the language of the interface', async () => {
    uiLanguage.value = 'cz';
    api({ 'GET /api/launcher/games/neon': () => envelope(detail('neon', { genre: 'Cozy', platforms: ['WEB'] })) });
    render(<GamePage slug="neon" />);
    await act(settle);
    const labels = [...document.querySelectorAll('.gstats > div > span:first-child')].map((s) => s.textContent);
    expect(labels).toContain('Platforma');
    expect(labels).not.toContain('Platform');
    expect([...document.querySelectorAll('.ghero .chip')].map((c) => c.textContent)).toEqual(['Pohodové']);
  });

  it('asks for the slug as one encoded segment, and draws an installed game from its record when the service fails', async () => {
    const calls = api({});
    installedBySlug.value = new Map([['a b', installedRecord('a b', { title: 'Spaced' })]]);
    render(<GamePage slug="a b" />);
    await act(settle);
    // Encoded, so that no slug can add a segment or an escape of its own to the path.
    expect(calls[0].args.path).toBe('/api/launcher/games/a%20b');
    expect(screen.getByTestId('game-title').textContent).toBe('Spaced');
    expect(screen.getByTestId('installed-panel').textContent).toContain('5.0 MB on disk · v1.0.0');
    expect(screen.getByTestId('play')).toBeTruthy();
  });

  it('offers both Install and Play in browser, and counts achievements by sign-in', async () => {
    platformInfo.value = { platform: 'LINUX', version: '', apiBase: '' };
    const game = detail('neon', {
      webUrl: 'https://play.quilmor.gg/neon',
      platforms: ['LINUX', 'MAC', 'ODD'],
      achievements: [
        { id: '1', name: 'A', description: '', points: 10, iconUrl: null, hidden: false, unlockedAt: 1718000000, globalPct: 50 },
        { id: '2', name: 'B', description: '', points: 5, iconUrl: null, hidden: true, unlockedAt: null, globalPct: 5 },
      ],
    });
    api({ 'GET /api/launcher/games/neon': () => envelope(game) });
    const view = render(<GamePage slug="neon" />);
    await act(settle);
    expect(screen.getByTestId('install')).toBeTruthy();
    expect(screen.getByTestId('play-web-alt')).toBeTruthy();
    const stat = (label: string) =>
      [...document.querySelectorAll('.gstats > div')].find((d) => d.firstChild?.textContent === label)?.lastChild?.textContent;
    expect(stat('Achievements')).toBe('2');
    // MAC has an empty glyph and ODD none: only the penguin shows.
    expect(stat('Platform')).toBe('🐧');
    expect(document.querySelector('.achprog')).toBeNull();
    const tiles = screen.getAllByTestId('ach');
    expect(tiles.map((t) => [t.dataset.unlocked, t.querySelector('.achic')!.textContent])).toEqual([
      ['1', '🏆'],
      ['0', '?'],
    ]);
    // The unlock date sits in its own element, which the style sheet keeps on one line.
    expect(tiles.map((t) => t.querySelector('.achdate')?.textContent ?? null)).toEqual([
      `✓ ${formatDate(1718000000)}`,
      null,
    ]);
    view.unmount();

    signedIn.value = true;
    render(<GamePage slug="neon" />);
    await act(settle);
    expect(stat('Achievements')).toBe('1/2');
    expect(screen.getByTestId('achievements').querySelector('h3')!.textContent).toContain('1/2 · 15 pts');
    expect((document.querySelector('.achprog i') as HTMLElement).style.width).toBe('50%');
  });

  it('flips the heart at once and puts it back when the store refuses', async () => {
    signedIn.value = true;
    const sent: unknown[] = [];
    api({
      'GET /api/launcher/games/neon': () => envelope(detail('neon', { wishlisted: false })),
      'POST /api/launcher/wishlist': (body) => {
        sent.push(body);
        return envelope(null, 500);
      },
    });
    render(<GamePage slug="neon" />);
    await act(settle);
    const heart = screen.getByTestId('wishlist');
    fireEvent.click(heart);
    expect(heart.className).toBe('btn big ghost heart on');
    expect(heart.textContent).toBe('♥');
    await act(settle);
    expect(sent).toEqual([{ gameId: 'id-neon', on: true }]);
    expect(heart.className).toBe('btn big ghost heart');
    expect(toastList.value).toEqual([]);
  });

  it('sends a signed-out heart to the sign-in page, whose wish fails with the store’s words', async () => {
    api({
      'GET /api/launcher/games/neon': () => envelope(detail('neon')),
      'POST /api/launcher/wishlist': () => envelope({ error: 'Your wishlist is full' }, 409),
    });
    render(<GamePage slug="neon" />);
    await act(settle);
    fireEvent.click(screen.getByTestId('wishlist'));
    expect(location.hash).toBe('#/login');
    // What the sign-in page runs once signed in.
    await expect(takeAfterSignIn()!.run!()).rejects.toThrow('Your wishlist is full');
  });

  it('uninstalls only after confirmation, then says so', async () => {
    installedBySlug.value = new Map([['neon', installedRecord('neon', { title: 'Neon' })]]);
    const calls = api(
      { 'GET /api/launcher/games/neon': () => envelope(detail('neon', { title: 'Neon' })) },
      {
        uninstall: () => null,
        installed_list: () => ({ installed: [], paused: [] }),
        user_files: () => ({ count: 0, bytes: 0 }),
      },
    );
    render(<GamePage slug="neon" />);
    await act(settle);
    fireEvent.click(screen.getByTestId('uninstall'));
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('Uninstall Neon? Saved games inside the game folder will be deleted.');
    expect(document.activeElement).toBe(screen.getByTestId('confirm-uninstall'));

    // Keep closes without uninstalling; Escape too. Each opening asks what the game made.
    fireEvent.click(screen.getByRole('button', { name: 'Keep' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByTestId('uninstall'));
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(calls.map((c) => c.cmd)).toEqual(['api', 'user_files', 'user_files']);

    fireEvent.click(screen.getByTestId('uninstall'));
    fireEvent.click(screen.getByTestId('confirm-uninstall'));
    await act(settle);
    expect(calls.map((c) => c.cmd)).toEqual(['api', 'user_files', 'user_files', 'user_files', 'uninstall', 'installed_list']);
    expect(toastList.value.map((t) => [t.kind, t.title, t.body])).toEqual([['info', 'Neon', 'Uninstall ✓']]);
    expect(screen.queryByTestId('installed-panel')).toBeNull();
  });

  it('keeps Tab inside the dialog', async () => {
    installedBySlug.value = new Map([['neon', installedRecord('neon')]]);
    api({ 'GET /api/launcher/games/neon': () => envelope(detail('neon')) }, { user_files: () => ({ count: 0, bytes: 0 }) });
    render(<GamePage slug="neon" />);
    await act(settle);
    fireEvent.click(screen.getByTestId('uninstall'));
    const yes = screen.getByTestId('confirm-uninstall');
    const keep = screen.getByRole('button', { name: 'Keep' });
    keep.focus();
    fireEvent.keyDown(keep, { key: 'Tab' });
    expect(document.activeElement).toBe(yes);
    fireEvent.keyDown(yes, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(keep);
  });

  it('disables uninstall while the game runs', async () => {
    installedBySlug.value = new Map([['neon', installedRecord('neon')]]);
    runningSlugs.value = new Set(['neon']);
    api({});
    render(<GamePage slug="neon" />);
    await act(settle);
    expect((screen.getByTestId('uninstall') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId('running')).toBeTruthy();
  });
});
