import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cycleTab, installKeyboard, moveFocus, onGlobalKey, pickInDirection, revealDelta, revealFully, type Direction } from './keyboard';
import { paletteOpen, route } from './state';

type Rect = [left: number, top: number, width: number, height: number];

// The emulated document has no layout: each element gets its box by hand.
function place(el: HTMLElement, [left, top, width, height]: Rect): HTMLElement {
  el.getBoundingClientRect = () =>
    ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;
  el.scrollIntoView = vi.fn();
  return el;
}

afterEach(() => {
  document.body.innerHTML = '';
  document.documentElement.classList.remove('kbd-nav', 'reduce-motion');
});

describe('pickInDirection', () => {
  const from = { x: 100, y: 100 };
  it.each<[string, { x: number; y: number }[], Direction, number]>([
    ['3 px to the right is not to the right', [{ x: 103, y: 100 }], 'right', -1],
    ['5 px to the right is', [{ x: 105, y: 100 }], 'right', 0],
    ['straight below at 100 beats 40 down and 40 across', [{ x: 140, y: 140 }, { x: 100, y: 200 }], 'down', 1],
    ['nothing above', [{ x: 100, y: 200 }], 'up', -1],
    ['left picks the nearer', [{ x: 0, y: 100 }, { x: 50, y: 110 }], 'left', 1],
    ['equal scores keep the earlier', [{ x: 100, y: 50 }, { x: 100, y: 50 }], 'up', 0],
  ])('%s', (_name, candidates, dir, index) => {
    expect(pickInDirection(from, candidates, dir)).toBe(index);
  });
});

describe('moveFocus', () => {
  // From a 20×20 button centred on (110, 110), to buttons at the given boxes.
  it.each<[string, Direction, Rect[], number | null]>([
    ['a centre 3 px to the right is not to the right', 'right', [[103, 100, 20, 20]], null],
    ['a centre 5 px to the right is', 'right', [[105, 100, 20, 20]], 0],
    ['straight below at 100 px beats 40 down and 40 across (100 against 128)', 'down', [[140, 140, 20, 20], [100, 200, 20, 20]], 1],
    ['across counts 2.2 times: 60 along beats 20 along and 20 across (60 against 64)', 'right', [[120, 120, 20, 20], [160, 100, 20, 20]], 1],
    ['equal scores keep the earlier in the document', 'up', [[60, 50, 20, 20], [140, 50, 20, 20]], 0],
    ['a box of no width is not a candidate', 'left', [[40, 100, 0, 20], [0, 100, 20, 20]], 1],
    ['nothing that way: the focus stays', 'up', [[100, 300, 20, 20]], null],
    // From the small button: a tall card whose box spans its row is straight to the right, though
    // its centre lies 150 px lower; a small button up and to the right is farther than it looks.
    ['a tall box beside it is nearer than a small one off its row', 'right', [[300, 60, 20, 20], [200, 80, 260, 360]], 1],
    ['a wide row under it is nearer than a button down and across', 'down', [[160, 150, 20, 20], [-400, 160, 1200, 40]], 1],
  ])('%s', (_name, dir, rects, want) => {
    document.body.innerHTML = `<main class="content"><button id="from">x</button>${rects.map((_, i) => `<button id="c${i}">${i}</button>`).join('')}</main>`;
    const from = place(document.getElementById('from')!, [100, 100, 20, 20]);
    const others = rects.map((r, i) => place(document.getElementById(`c${i}`)!, r));
    from.focus();
    moveFocus(dir);
    expect(document.activeElement).toBe(want === null ? from : others[want]);
  });

  it('skips what is hidden', () => {
    document.body.innerHTML = '<button id="from">x</button><button id="hid" style="visibility: hidden">h</button><button id="far">f</button>';
    const from = place(document.getElementById('from')!, [0, 0, 20, 20]);
    place(document.getElementById('hid')!, [40, 0, 20, 20]);
    const far = place(document.getElementById('far')!, [200, 0, 20, 20]);
    from.focus();
    moveFocus('right');
    expect(document.activeElement).toBe(far);
  });

  it.each<[string, boolean, ScrollBehavior]>([
    ['smoothly', false, 'smooth'],
    ['at once under reduce-motion', true, 'auto'],
  ])('scrolls the new focus into view %s, not by the browser’s focus', (_name, reduce, behavior) => {
    document.documentElement.classList.toggle('reduce-motion', reduce);
    document.body.innerHTML = '<button id="a">a</button><button id="b">b</button>';
    const a = place(document.getElementById('a')!, [0, 0, 20, 20]);
    const b = place(document.getElementById('b')!, [0, 900, 20, 20]);
    const focus = vi.spyOn(b, 'focus');
    a.focus();
    moveFocus('down');
    expect(focus).toHaveBeenCalledWith({ preventScroll: true });
    expect(b.scrollIntoView).toHaveBeenCalledWith({ block: 'nearest', inline: 'nearest', behavior });
  });

  it('without a focus starts at the first control of the main area', () => {
    document.body.innerHTML = '<nav><a href="#/x" id="side">s</a></nav><main class="content"><p>text</p><button id="first">f</button></main>';
    place(document.getElementById('side')!, [0, 0, 20, 20]);
    const first = place(document.getElementById('first')!, [300, 300, 20, 20]);
    moveFocus('up');
    expect(document.activeElement).toBe(first);
  });

  it.each<[string, string, string]>([
    ['an open palette', '<div class="palette"><input id="in" /><button id="inner">p</button></div>', 'inner'],
    ['an open dialog', '<div class="modal"><button id="in">Keep</button><button id="inner">Uninstall</button></div>', 'inner'],
    ['the screenshot viewer', '<div class="lightbox" role="dialog"><button id="in">shot</button><button id="inner">next</button></div>', 'inner'],
  ])('inside %s moves only among its own controls', (_name, layer, want) => {
    document.body.innerHTML = `<main class="content"><button id="page">page</button></main>${layer}`;
    // The page's button is nearer to the right than the layer's own.
    place(document.getElementById('page')!, [30, 0, 20, 20]);
    place(document.getElementById('in')!, [0, 0, 20, 20]);
    place(document.getElementById('inner')!, [0, 400, 20, 20]);
    moveFocus('right');
    // Nothing focused inside the layer: its first control takes the focus, not the page's.
    expect(document.activeElement!.id).toBe('in');
    moveFocus('right');
    expect(document.activeElement!.id).toBe('in');
    moveFocus('down');
    expect(document.activeElement!.id).toBe(want);
  });
});

describe('revealing a control whole', () => {
  // A 40-wide card in a row that shows 0–300, with 12 px kept for its ring.
  it.each<[string, number, number, number]>([
    ['already whole', 100, 140, 0],
    ['cut at the right edge', 280, 320, 32],
    ['cut at the left edge', -10, 30, -22],
    ['just inside, but its ring is not', 270, 295, 7],
    ['out of sight to the right', 500, 540, 252],
  ])('%s', (_name, start, end, delta) => {
    expect(revealDelta(start, end, 0, 300)).toBe(delta);
  });

  it('scrolls the row it sits in, and the page around that row', () => {
    document.body.innerHTML = '<main class="content" style="overflow-y: auto"><div class="rowscroll" style="overflow-x: auto"><a href="#/game/x" id="card">x</a></div></main>';
    const main = document.querySelector('main')!;
    const row = document.querySelector<HTMLElement>('.rowscroll')!;
    const card = place(document.getElementById('card')!, [880, 700, 260, 200]);
    place(row, [0, 650, 1000, 260]);
    place(main, [0, 0, 1200, 800]);
    for (const [el, w, h] of [[row, 3000, 260], [main, 1200, 4000]] as const) {
      Object.defineProperty(el, 'scrollWidth', { value: w });
      Object.defineProperty(el, 'clientWidth', { value: el === row ? 1000 : 1200 });
      Object.defineProperty(el, 'scrollHeight', { value: h });
      Object.defineProperty(el, 'clientHeight', { value: el === row ? 260 : 800 });
      el.scrollBy = vi.fn() as never;
    }
    revealFully(card, 'auto');
    // The card's right edge (1140) and ring past the row's (1000); its bottom (900) past the page's (800).
    expect(row.scrollBy).toHaveBeenCalledWith({ left: 152, top: 0, behavior: 'auto' });
    expect(main.scrollBy).toHaveBeenCalledWith({ left: 0, top: 112, behavior: 'auto' });
  });
});

describe('cycleTab', () => {
  it.each<[string, string, string]>([
    ['/store', '/settings', '/library'],
    ['/library', '/store', '/friends'],
    ['/library?tab=wishlist', '/store', '/friends'],
    ['/friends', '/library', '/downloads'],
    ['/downloads', '/friends', '/settings'],
    ['/settings', '/downloads', '/store'],
    ['/game/ember-drift', '/settings', '/library'],
    ['/search?q=a', '/settings', '/library'],
    ['/login', '/settings', '/library'],
  ])('from %s goes back to %s and on to %s', (from, back, on) => {
    route.value = from;
    cycleTab(-1);
    expect(location.hash).toBe(`#${back}`);
    cycleTab(+1);
    expect(location.hash).toBe(`#${on}`);
  });
});

describe('global keys', () => {
  let back: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    location.hash = '#/library';
    route.value = '/library';
    back = vi.spyOn(history, 'back').mockImplementation(() => {});
    document.body.innerHTML = '<main class="content"><input id="field" /><button id="b">b</button></main>';
    place(document.getElementById('b')!, [0, 0, 20, 20]);
  });
  afterEach(() => back.mockRestore());

  type Effect = { prevented: boolean; palette: boolean; hash?: string; back?: boolean; moved?: boolean };
  const none = (palette: boolean): Effect => ({ prevented: false, palette });

  // key, modifiers, in a field, palette open before → what happens
  it.each<[string, KeyboardEventInit, boolean, boolean, Effect]>([
    ['k', { ctrlKey: true }, false, false, { prevented: true, palette: true }],
    ['K', { ctrlKey: true, shiftKey: true }, true, false, { prevented: true, palette: true }],
    ['k', { metaKey: true }, true, true, { prevented: true, palette: false }],
    ['k', { ctrlKey: true }, false, true, { prevented: true, palette: false }],
    ['k', {}, true, false, none(false)],
    ['1', { ctrlKey: true }, false, false, { prevented: true, palette: false, hash: '#/store' }],
    ['3', { ctrlKey: true }, true, false, { prevented: true, palette: false, hash: '#/friends' }],
    ['5', { metaKey: true }, true, true, { prevented: true, palette: true, hash: '#/settings' }],
    ['6', { ctrlKey: true }, false, false, none(false)],
    ['3', {}, false, false, none(false)],
    ['/', {}, false, false, { prevented: true, palette: true }],
    ['/', {}, true, false, none(false)],
    ['/', {}, true, true, none(true)],
    ['Escape', {}, true, true, { prevented: false, palette: false }],
    ['Escape', {}, false, true, { prevented: false, palette: false }],
    ['Escape', {}, false, false, { prevented: false, palette: false, back: true }],
    ['Escape', {}, true, false, none(false)],
    ['ArrowLeft', {}, true, false, none(false)],
    ['ArrowRight', {}, true, true, none(true)],
    ['ArrowLeft', {}, false, false, { prevented: true, palette: false, moved: true }],
    ['ArrowDown', {}, true, false, { prevented: true, palette: false, moved: true }],
    ['ArrowDown', {}, true, true, none(true)],
    ['ArrowUp', {}, false, true, { prevented: true, palette: true, moved: true }],
    ['ArrowDown', { altKey: true }, false, false, none(false)],
  ])('%s %o, in a field: %s, palette open: %s', (key, mods, inField, open, want) => {
    paletteOpen.value = open;
    const target = inField ? document.getElementById('field')! : document.body;
    const e = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true, ...mods });
    Object.defineProperty(e, 'target', { value: target });
    onGlobalKey(e);
    expect({
      prevented: e.defaultPrevented,
      palette: paletteOpen.value,
      ...(want.hash ? { hash: location.hash } : {}),
      ...(want.back ? { back: back.mock.calls.length === 1 || location.hash === '#/store' } : {}),
      ...(want.moved ? { moved: document.documentElement.classList.contains('kbd-nav') } : {}),
    }).toEqual(want);
    if (!want.hash) expect(location.hash).toBe('#/library');
    if (!want.back) expect(back).not.toHaveBeenCalled();
    if (!want.moved) expect(document.documentElement.classList.contains('kbd-nav')).toBe(false);
  });
});

describe('keyboard mode', () => {
  it.each(['pointerdown', 'mousedown'])('an arrow marks the root so the focus is ringed; a %s ends it', (pointer) => {
    const off = installKeyboard();
    const root = document.documentElement;
    try {
      document.body.innerHTML = '<main class="content"><button id="a">A</button><button id="b">B</button></main>';
      const a = place(document.getElementById('a')!, [0, 0, 40, 20]);
      const b = place(document.getElementById('b')!, [100, 0, 40, 20]);
      // Focus that a click left behind: the browser would draw no ring for it.
      a.focus();
      expect(root.classList.contains('kbd-nav')).toBe(false);

      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', cancelable: true }));
      expect(document.activeElement).toBe(b);
      expect(root.classList.contains('kbd-nav')).toBe(true);

      b.dispatchEvent(new Event(pointer, { bubbles: true }));
      expect(root.classList.contains('kbd-nav')).toBe(false);

      // Nothing lies further right: the focus stays, and it is ringed all the same.
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', cancelable: true }));
      expect(document.activeElement).toBe(b);
      expect(root.classList.contains('kbd-nav')).toBe(true);
    } finally {
      off();
    }
  });
});
