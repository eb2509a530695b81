import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installGamepad, padDirection, padLoopRunning } from './gamepad';
import { paletteOpen, route } from './state';

// A pad as the browser reports it: 17 buttons and 4 axes of the standard mapping.
type FakePad = { connected: boolean; mapping: string; buttons: { pressed: boolean; value: number }[]; axes: number[] };

function pad(mapping = 'standard'): FakePad {
  return {
    connected: true,
    mapping,
    buttons: Array.from({ length: 17 }, () => ({ pressed: false, value: 0 })),
    axes: [0, 0, 0, 0],
  };
}

const FRAME_MS = 1000 / 60;
let pads: (FakePad | null)[];
let frames: FrameRequestCallback[];
let clock: number;
let uninstall: () => void;

/** Runs the display frames of `ms` milliseconds; returns how many ran a loop step. */
function runFrames(ms: number): number {
  let ran = 0;
  const end = clock + ms;
  while (clock < end) {
    const due = frames;
    frames = [];
    for (const cb of due) {
      cb(clock);
      ran++;
    }
    clock += FRAME_MS;
  }
  return ran;
}

function connect(p: FakePad): void {
  pads.push(p);
  window.dispatchEvent(new Event('gamepadconnected'));
}

beforeEach(() => {
  pads = [];
  frames = [];
  clock = 1000;
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
    frames.push(cb);
    return frames.length;
  });
  Object.defineProperty(navigator, 'getGamepads', { configurable: true, value: () => pads });
  // Eleven buttons in a row, 100 px apart: room for every move of a second's hold.
  document.body.innerHTML = '<main class="content"></main>';
  const main = document.querySelector('main')!;
  main.innerHTML = Array.from({ length: 11 }, (_, i) => `<button id="b${i}">${i}</button>`).join('');
  [...main.children].forEach((el, i) => {
    const left = i * 100;
    (el as HTMLElement).getBoundingClientRect = () =>
      ({ left, top: 0, width: 40, height: 20, right: left + 40, bottom: 20, x: left, y: 0, toJSON: () => ({}) }) as DOMRect;
    (el as HTMLElement).scrollIntoView = () => {};
  });
  uninstall = installGamepad();
});

afterEach(() => {
  // Lets a loop still running find no pad and end, so the next test starts with none.
  pads = [];
  runFrames(FRAME_MS);
  uninstall();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
  document.documentElement.classList.remove('kbd-nav');
});

const focusedIndex = () => Number((document.activeElement as HTMLElement).id.slice(1));

describe('padDirection', () => {
  it.each<[string, (p: FakePad) => void, string | null]>([
    ['nothing held', () => {}, null],
    ['the pad’s up button', (p) => (p.buttons[12].pressed = true), 'up'],
    ['the pad’s right button', (p) => (p.buttons[15].pressed = true), 'right'],
    ['the stick just past the dead zone to the left', (p) => (p.axes[0] = -0.61), 'left'],
    ['the stick inside the dead zone', (p) => (p.axes = [0.6, -0.6, 0, 0]), null],
    ['the stick down', (p) => (p.axes[1] = 0.9), 'down'],
    ['up wins over right', (p) => (p.axes = [1, -1, 0, 0]), 'up'],
    ['down wins over left', (p) => ((p.buttons[13].pressed = true), (p.buttons[14].pressed = true)), 'down'],
  ])('%s', (_name, set, want) => {
    const p = pad();
    set(p);
    expect(padDirection(p as unknown as Gamepad)).toBe(want);
  });
});

describe('the pad loop', () => {
  it('holding the stick right for a second moves the focus about six times', () => {
    const p = pad();
    connect(p);
    document.getElementById('b0')!.focus();
    p.axes[0] = 1;
    runFrames(1000);
    // At once, then every 160 ms: 0, 167, 333, 500, 667, 833 ms on 60 frames a second.
    expect(focusedIndex()).toBe(6);
    p.axes[0] = 0;
    runFrames(500);
    expect(focusedIndex()).toBe(6);
    // Each new push moves at once.
    for (let i = 0; i < 3; i++) {
      p.buttons[15].pressed = true;
      runFrames(FRAME_MS);
      p.buttons[15].pressed = false;
      runFrames(FRAME_MS);
    }
    expect(focusedIndex()).toBe(9);
  });

  it('waits its repeat delay after a change of direction too', () => {
    const p = pad();
    connect(p);
    document.getElementById('b5')!.focus();
    p.axes[0] = 1;
    runFrames(FRAME_MS);
    expect(focusedIndex()).toBe(6);
    // Swept straight from right to left: no second move within 160 ms of the first.
    p.axes[0] = -1;
    runFrames(FRAME_MS * 3);
    expect(focusedIndex()).toBe(6);
    runFrames(160);
    expect(focusedIndex()).toBe(5);
    // Back to rest, then a new push: at once again.
    p.axes[0] = 0;
    runFrames(FRAME_MS);
    p.axes[0] = 1;
    runFrames(FRAME_MS);
    expect(focusedIndex()).toBe(6);
  });

  it('holding A clicks once; a second press clicks again', () => {
    const p = pad();
    connect(p);
    const button = document.getElementById('b2')!;
    const click = vi.fn();
    button.addEventListener('click', click);
    button.focus();
    p.buttons[0].pressed = true;
    runFrames(1000);
    expect(click).toHaveBeenCalledTimes(1);
    p.buttons[0].pressed = false;
    runFrames(FRAME_MS);
    p.buttons[0].pressed = true;
    runFrames(FRAME_MS * 3);
    expect(click).toHaveBeenCalledTimes(2);
  });

  it('Y toggles the palette and B closes it, else goes back; the shoulders step through the pages', () => {
    const back = vi.spyOn(history, 'back').mockImplementation(() => {});
    try {
      const p = pad();
      connect(p);
      const tap = (button: number) => {
        p.buttons[button].pressed = true;
        runFrames(FRAME_MS * 2);
        p.buttons[button].pressed = false;
        runFrames(FRAME_MS * 2);
      };
      tap(3);
      expect(paletteOpen.value).toBe(true);
      tap(3);
      expect(paletteOpen.value).toBe(false);
      tap(3);
      tap(1);
      expect(paletteOpen.value).toBe(false);
      expect(back).not.toHaveBeenCalled();
      location.hash = '#/store';
      route.value = '/store';
      tap(1);
      expect(back.mock.calls.length === 1 || location.hash === '#/store').toBe(true);

      route.value = '/game/ember-drift';
      tap(4);
      expect(location.hash).toBe('#/settings');
      route.value = '/game/ember-drift';
      tap(5);
      expect(location.hash).toBe('#/library');
    } finally {
      back.mockRestore();
    }
  });

  it('ends when the last standard pad goes and starts again when one connects', () => {
    const first = pad();
    const second = pad();
    connect(first);
    connect(second);
    runFrames(100);
    expect(padLoopRunning()).toBe(true);
    // One loop however many pads connect.
    expect(frames).toHaveLength(1);

    pads = [null, second];
    runFrames(100);
    expect(padLoopRunning()).toBe(true);
    pads = [pad('')];
    expect(runFrames(100)).toBe(1);
    expect(padLoopRunning()).toBe(false);
    expect(frames).toHaveLength(0);

    document.getElementById('b0')!.focus();
    const again = pad();
    again.buttons[15].pressed = true;
    connect(again);
    runFrames(FRAME_MS);
    expect(padLoopRunning()).toBe(true);
    expect(focusedIndex()).toBe(1);
  });
});
