import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { findSelector, installPageFocus, routeChanged } from './pageFocus';

const SIDEBAR = '<nav><a href="#/store" id="nav-store">Store</a><a href="#/library" id="nav-library">Library</a></nav>';
const STORE = '<div class="page"><h1>Lantern Keeper</h1><a class="gcard" data-testid="game-card" data-slug="moonmoth" href="#/game/moonmoth">Moonmoth</a><a class="gcard" data-testid="game-card" data-slug="star-garden" href="#/game/star-garden">Star Garden</a></div>';
const GAME = '<div class="page gamepage"><h1 class="gtitle">Star Garden</h1><button data-testid="install">Install</button></div>';
const LIBRARY = '<div class="page"><div class="pagehead"><h1>Library</h1></div><button>Installed</button></div>';
const SEARCH = '<div class="page search"><input data-testid="search-input" /></div>';

let frames: FrameRequestCallback[] = [];
let uninstall: () => void;

function runFrames(n: number): void {
  for (let i = 0; i < n; i++) {
    const due = frames;
    frames = [];
    for (const cb of due) cb(performance.now());
  }
}

/** Draws a page into the main area, as the router does once the route has changed. */
function draw(html: string): void {
  document.querySelector('main')!.innerHTML = html;
}

/**
 * Goes to `route` as the window does: a new history entry, or Back to the one before. The page
 * is drawn after the route change, as the router draws it; `whenDrawn` plays the page's own start.
 */
function go(route: string, html: string | null, how: 'new' | 'back' = 'new', whenDrawn?: () => void): void {
  if (how === 'new') history.pushState(null, '', `#${route}`);
  else history.replaceState({ quilmorDepth: (history.state?.quilmorDepth ?? 1) - 1 }, '', `#${route}`);
  routeChanged(route);
  if (html !== null) draw(html);
  whenDrawn?.();
}

const byId = (id: string) => document.getElementById(id)!;
const focusedText = () => (document.activeElement as HTMLElement).textContent ?? '';

beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
    frames.push(cb);
    return frames.length;
  });
  history.replaceState(null, '', '#/store');
  document.body.innerHTML = `${SIDEBAR}<main class="content">${STORE}</main>`;
  uninstall = installPageFocus();
});

afterEach(() => {
  uninstall();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('focus after navigation', () => {
  it.each<[string, () => void, string]>([
    [
      'a card opens its game: the game’s heading',
      () => {
        (document.querySelector('[data-slug="star-garden"]') as HTMLElement).focus();
        go('/game/star-garden', GAME);
      },
      'H1 Star Garden',
    ],
    [
      'a sidebar link, which stays, opens the library: the library’s heading',
      () => {
        byId('nav-library').focus();
        go('/library', LIBRARY);
      },
      'H1 Library',
    ],
    [
      'a click that left the focus on nothing (WebKit does not focus clicked links): the heading',
      () => {
        (document.activeElement as HTMLElement | null)?.blur();
        go('/library', LIBRARY);
      },
      'H1 Library',
    ],
    [
      'the search page puts the focus in its field: that stands',
      () => {
        byId('nav-store').focus();
        go('/search', SEARCH, 'new', () => (document.querySelector('[data-testid="search-input"]') as HTMLElement).focus());
      },
      'INPUT ',
    ],
    [
      'a page that draws its heading late: the heading once it is there',
      () => {
        byId('nav-library').focus();
        go('/library', '<div class="page skel"></div>');
        runFrames(3);
        draw(LIBRARY);
      },
      'H1 Library',
    ],
    [
      'Back returns to the card that opened the page, on the page drawn anew',
      () => {
        (document.querySelector('[data-slug="star-garden"]') as HTMLElement).focus();
        go('/game/star-garden', GAME);
        runFrames(2);
        go('/store', STORE, 'back');
      },
      'A Star Garden',
    ],
    [
      'Back returns to a card clicked with the pointer, which never had the focus',
      () => {
        (document.activeElement as HTMLElement | null)?.blur();
        document.querySelector('[data-slug="moonmoth"]')!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
        go('/game/moonmoth', GAME);
        runFrames(2);
        go('/store', STORE, 'back');
      },
      'A Moonmoth',
    ],
    [
      'Back waits for a page that draws its cards late, holding the heading meanwhile',
      () => {
        (document.querySelector('[data-slug="moonmoth"]') as HTMLElement).focus();
        go('/game/moonmoth', GAME);
        runFrames(2);
        go('/store', '<div class="page"><h1>Lantern Keeper</h1></div>', 'back');
        runFrames(2);
        expect(focusedText()).toBe('Lantern Keeper');
        draw(STORE);
      },
      'A Moonmoth',
    ],
    [
      'Back to a sidebar link that opened the page: that same link',
      () => {
        byId('nav-library').focus();
        go('/library', LIBRARY);
        runFrames(2);
        go('/store', STORE, 'back');
      },
      'A Library',
    ],
    [
      'the palette, opened before the new page has drawn its heading, keeps the focus',
      () => {
        byId('nav-library').focus();
        go('/library', '<div class="page skel"></div>');
        runFrames(2);
        document.body.insertAdjacentHTML('beforeend', '<div class="palette"><input data-testid="palette-input" /></div>');
        (document.querySelector('[data-testid="palette-input"]') as HTMLElement).focus();
        runFrames(1);
        draw(LIBRARY);
      },
      'INPUT ',
    ],
    [
      'a new filter on the same page leaves the focus where it is',
      () => {
        go('/search', SEARCH);
        runFrames(2);
        const field = document.querySelector('[data-testid="search-input"]') as HTMLElement;
        field.focus();
        go('/search?q=moth', null);
      },
      'INPUT ',
    ],
  ])('%s', (_name, steps, want) => {
    steps();
    runFrames(5);
    const active = document.activeElement as HTMLElement;
    expect(`${active.tagName} ${focusedText()}`).toBe(want);
  });

  it('makes the heading focusable without putting it in the Tab order', () => {
    go('/library', LIBRARY);
    runFrames(2);
    expect(document.activeElement!.getAttribute('tabindex')).toBe('-1');
  });

  it.each([
    ['<a data-testid="game-card" data-slug="x" href="#/game/x">', '[data-testid="game-card"][data-slug="x"]'],
    ['<a href="#/library?tab=owned">', 'a[href="#/library?tab=owned"]'],
    ['<button data-testid="hero-open">', '[data-testid="hero-open"]'],
    ['<button>', null],
  ])('finds %s again by %s', (html, selector) => {
    const host = document.createElement('div');
    host.innerHTML = `${html}x`;
    expect(findSelector(host.firstElementChild as HTMLElement)).toBe(selector);
  });
});
