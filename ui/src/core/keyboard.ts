// Keyboard handling of the main window: shortcuts, and arrows that move the focus to the nearest
// control in their direction, so that the launcher works from the keyboard as on a television.
import { closePalette, goBack, navigate, openPalette, paletteOpen, route, togglePalette } from './state';

export const tabRoutes = ['/store', '/library', '/friends', '/downloads', '/settings'];

export const focusableSelector =
  'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), [data-nav], [tabindex="0"]';

export type Direction = 'up' | 'down' | 'left' | 'right';

type Box = { x: number; y: number };

function isVisible(el: HTMLElement): boolean {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
}

function centre(el: Element): Box {
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

/**
 * The candidate nearest in a direction: it must lie more than 4 px that way, and distance across
 * the direction weighs 2.2 times the distance along it. Ties keep the earlier candidate.
 */
export function pickInDirection(from: Box, candidates: Box[], dir: Direction): number {
  let best = -1;
  let bestScore = Infinity;
  candidates.forEach((c, i) => {
    const dx = c.x - from.x;
    const dy = c.y - from.y;
    const along = dir === 'left' || dir === 'right' ? dx : dy;
    const across = dir === 'left' || dir === 'right' ? dy : dx;
    const ahead = dir === 'right' || dir === 'down' ? along > 4 : along < -4;
    if (!ahead) return;
    const score = Math.abs(along) + 2.2 * Math.abs(across);
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  });
  return best;
}

/**
 * Set on the root element while the user steers with the arrows, and dropped at the next press of
 * a pointer. The browser draws :focus-visible rings only after keys it counts as keyboard input,
 * and focus that a script moves after a mouse click may get no ring at all; the style sheet rings
 * :focus under this class, so spatial navigation always shows where it went.
 */
export const KEYBOARD_MODE_CLASS = 'kbd-nav';

function enterKeyboardMode(): void {
  document.documentElement.classList.add(KEYBOARD_MODE_CLASS);
}

function leaveKeyboardMode(): void {
  document.documentElement.classList.remove(KEYBOARD_MODE_CLASS);
}

export function moveFocus(dir: Direction): void {
  enterKeyboardMode();
  const scope: ParentNode = document.querySelector('.palette') ?? document.querySelector('.modal') ?? document;
  const candidates = [...scope.querySelectorAll<HTMLElement>(focusableSelector)].filter(isVisible);
  const active = document.activeElement as HTMLElement | null;
  if (!active || !candidates.includes(active)) {
    const main = document.querySelector('.content');
    const inMain = main ? [...main.querySelectorAll<HTMLElement>(focusableSelector)].find(isVisible) : undefined;
    (scope === document ? inMain ?? candidates[0] : candidates[0])?.focus();
    return;
  }
  const others = candidates.filter((c) => c !== active);
  const index = pickInDirection(centre(active), others.map(centre), dir);
  if (index < 0) return;
  const target = others[index];
  target.focus({ preventScroll: true });
  const instant = document.documentElement.classList.contains('reduce-motion');
  target.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: instant ? 'auto' : 'smooth' });
}

function inField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT');
}

const ARROWS: Record<string, Direction> = {
  ArrowUp: 'up',
  ArrowDown: 'down',
  ArrowLeft: 'left',
  ArrowRight: 'right',
};

/** The main route a route belongs to: a game page and the search page count as the store. */
function currentTab(current: string): number {
  const index = tabRoutes.findIndex((r) => current.startsWith(r));
  return index < 0 ? 0 : index;
}

/** Goes `step` main routes further along the sidebar, wrapping at either end. */
export function cycleTab(step: number): void {
  const n = tabRoutes.length;
  navigate(tabRoutes[(((currentTab(route.value) + step) % n) + n) % n]);
}

export function onGlobalKey(e: KeyboardEvent): void {
  const mod = e.ctrlKey || e.metaKey;
  const field = inField(e.target);
  if (mod && e.key.toLowerCase() === 'k') {
    e.preventDefault();
    togglePalette();
    return;
  }
  if (mod && e.key.length === 1 && e.key >= '1' && e.key <= '5') {
    e.preventDefault();
    navigate(tabRoutes[Number(e.key) - 1]);
    return;
  }
  if (e.key === '/' && !field) {
    e.preventDefault();
    openPalette();
    return;
  }
  if (e.key === 'Escape') {
    if (paletteOpen.value) closePalette();
    else if (!field) goBack();
    return;
  }
  const dir = ARROWS[e.key];
  if (!dir) return;
  if (field && (dir === 'left' || dir === 'right')) return;
  if (e.altKey) return;
  // The palette's field handles up and down itself.
  if (field && paletteOpen.value) return;
  e.preventDefault();
  moveFocus(dir);
}

/** Returns the function that takes the handlers off again. */
export function installKeyboard(): () => void {
  window.addEventListener('keydown', onGlobalKey);
  // Capture, so that a control that stops the event's propagation still ends keyboard mode.
  window.addEventListener('pointerdown', leaveKeyboardMode, true);
  window.addEventListener('mousedown', leaveKeyboardMode, true);
  return () => {
    window.removeEventListener('keydown', onGlobalKey);
    window.removeEventListener('pointerdown', leaveKeyboardMode, true);
    window.removeEventListener('mousedown', leaveKeyboardMode, true);
  };
}
