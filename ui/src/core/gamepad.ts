// The game pad, as on a television: the directional pad or the left stick moves the focus, A
// clicks, B goes back, Y opens the palette and the shoulders step through the main pages. Pads
// report no events for their buttons, so they are read once per display frame while one is there.
import { cycleTab, moveFocus, type Direction } from './keyboard';
import { closePalette, goBack, paletteOpen, togglePalette } from './state';

const STICK_THRESHOLD = 0.6;
const REPEAT_MS = 160;

const A = 0;
const B = 1;
const Y = 3;
const LEFT_SHOULDER = 4;
const RIGHT_SHOULDER = 5;

const ACTIONS: Array<[button: number, run: () => void]> = [
  [A, () => (document.activeElement as HTMLElement | null)?.click()],
  [B, () => (paletteOpen.value ? closePalette() : goBack())],
  [Y, togglePalette],
  [LEFT_SHOULDER, () => cycleTab(-1)],
  [RIGHT_SHOULDER, () => cycleTab(+1)],
];

function pressed(pad: Gamepad, button: number): boolean {
  return !!pad.buttons[button]?.pressed;
}

/** The direction a pad points: the pad's buttons 12–15, else the left stick past its dead zone. */
export function padDirection(pad: Gamepad): Direction | null {
  const [x = 0, y = 0] = pad.axes;
  if (pressed(pad, 12) || y < -STICK_THRESHOLD) return 'up';
  if (pressed(pad, 13) || y > STICK_THRESHOLD) return 'down';
  if (pressed(pad, 14) || x < -STICK_THRESHOLD) return 'left';
  if (pressed(pad, 15) || x > STICK_THRESHOLD) return 'right';
  return null;
}

function standardPad(): Gamepad | null {
  for (const pad of navigator.getGamepads?.() ?? []) if (pad && pad.connected && pad.mapping === 'standard') return pad;
  return null;
}

let running = false;
let held: Direction | null = null;
let lastMove = 0;
let down = new Set<number>();

function frame(now: number): void {
  const pad = standardPad();
  if (!pad) {
    running = false;
    return;
  }
  const dir = padDirection(pad);
  // A push from rest moves at once; after that, held or turned to another direction (a stick
  // swept from up to right passes through both), it moves no faster than every REPEAT_MS.
  if (dir && (held === null || now - lastMove >= REPEAT_MS)) {
    moveFocus(dir);
    lastMove = now;
  }
  held = dir;
  const pressedNow = new Set<number>();
  for (const [button, run] of ACTIONS) {
    if (!pressed(pad, button)) continue;
    pressedNow.add(button);
    if (!down.has(button)) run();
  }
  down = pressedNow;
  requestAnimationFrame(frame);
}

/** Starts the loop unless it runs already. */
export function startPadLoop(): void {
  if (running) return;
  running = true;
  held = null;
  down = new Set();
  requestAnimationFrame(frame);
}

export function padLoopRunning(): boolean {
  return running;
}

/** Returns the function that takes the handler off again. */
export function installGamepad(): () => void {
  window.addEventListener('gamepadconnected', startPadLoop);
  return () => window.removeEventListener('gamepadconnected', startPadLoop);
}
