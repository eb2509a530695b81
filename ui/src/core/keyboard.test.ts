import { beforeEach, describe, expect, it } from 'vitest';
import { installKeyboard, onGlobalKey, pickInDirection } from './keyboard';

describe('pickInDirection', () => {
  const from = { x: 100, y: 100 };
  it.each<[string, { x: number; y: number }[], 'up' | 'down' | 'left' | 'right', number]>([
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

describe('global keys', () => {
  function press(key: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) {
    const e = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true, ...init });
    Object.defineProperty(e, 'target', { value: target });
    onGlobalKey(e);
    return e;
  }

  it.each([
    ['2', '#/library'],
    ['3', '#/friends'],
    ['5', '#/settings'],
  ])('Ctrl+%s opens %s, also from inside a field', (digit, hash) => {
    const input = document.createElement('input');
    const e = press(digit, { ctrlKey: true }, input);
    expect(e.defaultPrevented).toBe(true);
    expect(location.hash).toBe(hash);
  });

  it('"/" is typed in a field and opens the search elsewhere', () => {
    const input = document.createElement('input');
    expect(press('/', {}, input).defaultPrevented).toBe(false);
    expect(location.hash).toBe('');
    expect(press('/').defaultPrevented).toBe(true);
    expect(location.hash).toBe('#/search');
  });

  it('left and right stay with the caret in a field', () => {
    const input = document.createElement('input');
    expect(press('ArrowLeft', {}, input).defaultPrevented).toBe(false);
    expect(press('ArrowLeft').defaultPrevented).toBe(true);
  });
});

describe('keyboard mode', () => {
  // The arrow tests above leave the mark behind.
  beforeEach(() => document.documentElement.classList.remove('kbd-nav'));

  // The emulated document has no layout: each control gets its box by hand.
  function control(id: string, left: number): HTMLButtonElement {
    const el = document.getElementById(id) as HTMLButtonElement;
    el.getBoundingClientRect = () => ({ left, top: 0, width: 40, height: 20, right: left + 40, bottom: 20, x: left, y: 0, toJSON: () => ({}) });
    el.scrollIntoView = () => {};
    return el;
  }

  it.each(['pointerdown', 'mousedown'])('an arrow marks the root so the focus is ringed; a %s ends it', (pointer) => {
    const off = installKeyboard();
    const root = document.documentElement;
    try {
      document.body.innerHTML = '<main class="content"><button id="a">A</button><button id="b">B</button></main>';
      const a = control('a', 0);
      const b = control('b', 100);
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
      root.classList.remove('kbd-nav');
      document.body.innerHTML = '';
    }
  });
});
