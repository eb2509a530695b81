// Keyboard handling of the main window: shortcuts, and arrows that move the focus to the nearest
// control in their direction, so that the launcher works from the keyboard as on a television.
import { closePalette, goBack, navigate, openPalette, paletteOpen, route, togglePalette } from './state';

export const tabRoutes = ['/store', '/library', '/friends', '/downloads', '/settings'];

export const focusableSelector =
  'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), [data-nav], [tabindex="0"]';

export type Direction = 'up' | 'down' | 'left' | 'right';

type Box = { x: number; y: number };
/** A box's centre and, where known, its extent: edges line up or not across the direction. */
export type Place = Box & { left?: number; right?: number; top?: number; bottom?: number };

function isVisible(el: HTMLElement): boolean {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
}

function placeOf(el: Element): Place {
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, left: r.left, right: r.left + r.width, top: r.top, bottom: r.top + r.height };
}

/** Whether two boxes share some of their extent across the direction (rows for left and right). */
function lineUp(a: Place, b: Place, horizontal: boolean): boolean {
  const [aStart, aEnd, bStart, bEnd] = horizontal ? [a.top, a.bottom, b.top, b.bottom] : [a.left, a.right, b.left, b.right];
  if (aStart === undefined || aEnd === undefined || bStart === undefined || bEnd === undefined) return false;
  return bStart < aEnd && bEnd > aStart;
}

/**
 * The candidate nearest in a direction: its centre must lie more than 4 px that way, and
 * distance across the direction weighs 2.2 times the distance along it. A candidate whose box
 * lines up with the focused one (a tall card beside a small button, a wide row under it) is
 * straight ahead, whatever its centre: it counts no distance across. Ties keep the earlier one.
 */
export function pickInDirection(from: Place, candidates: Place[], dir: Direction): number {
  const horizontal = dir === 'left' || dir === 'right';
  let best = -1;
  let bestScore = Infinity;
  candidates.forEach((c, i) => {
    const dx = c.x - from.x;
    const dy = c.y - from.y;
    const along = horizontal ? dx : dy;
    const across = lineUp(from, c, horizontal) ? 0 : horizontal ? dy : dx;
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

// Room kept around an element the arrows reach: its focus ring (3 px out, with a 6 px halo)
// and a card's lift on hover must show too, not only its box.
const REVEAL_MARGIN = 12;

function scrolls(el: HTMLElement, horizontal: boolean): boolean {
  const style = getComputedStyle(el);
  const overflow = horizontal ? style.overflowX : style.overflowY;
  const room = horizontal ? el.scrollWidth > el.clientWidth : el.scrollHeight > el.clientHeight;
  return room && (overflow === 'auto' || overflow === 'scroll');
}

/**
 * How far a scroll box must move to show [start, end] whole within [viewStart, viewEnd], by the
 * least amount; 0 when it shows already. What is larger than the view shows its start.
 */
export function revealDelta(start: number, end: number, viewStart: number, viewEnd: number): number {
  const a = start - REVEAL_MARGIN;
  const b = end + REVEAL_MARGIN;
  if (a >= viewStart && b <= viewEnd) return 0;
  if (b - a > viewEnd - viewStart || a < viewStart) return a - viewStart;
  return b - viewEnd;
}

/**
 * Scrolls every box around `el` (a row of cards inside the page) so that all of it shows, with
 * its ring. scrollIntoView with "nearest" settles for part of a card when the row snaps to card
 * starts, and leaves the ring under the edge.
 */
export function revealFully(el: HTMLElement, behavior: ScrollBehavior): void {
  let rect = el.getBoundingClientRect();
  for (let box = el.parentElement; box && box !== document.documentElement; box = box.parentElement) {
    const h = scrolls(box, true);
    const v = scrolls(box, false);
    if (!h && !v) continue;
    const view = box.getBoundingClientRect();
    const left = h ? revealDelta(rect.left, rect.right, view.left, view.right) : 0;
    const top = v ? revealDelta(rect.top, rect.bottom, view.top, view.bottom) : 0;
    if (left || top) box.scrollBy({ left, top, behavior });
    // Further out, the element stands where this box will have put it.
    rect = new DOMRect(rect.left - left, rect.top - top, rect.width, rect.height);
  }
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
  // A layer over the page (the palette, a dialog, the screenshot viewer) keeps the arrows inside.
  const scope: ParentNode =
    document.querySelector('.palette') ?? document.querySelector('.modal') ?? document.querySelector('.lightbox') ?? document;
  const candidates = [...scope.querySelectorAll<HTMLElement>(focusableSelector)].filter(isVisible);
  const active = document.activeElement as HTMLElement | null;
  if (!active || !candidates.includes(active)) {
    const main = document.querySelector('.content');
    const inMain = main ? [...main.querySelectorAll<HTMLElement>(focusableSelector)].find(isVisible) : undefined;
    (scope === document ? inMain ?? candidates[0] : candidates[0])?.focus();
    return;
  }
  const others = candidates.filter((c) => c !== active);
  const index = pickInDirection(placeOf(active), others.map(placeOf), dir);
  if (index < 0) return;
  const target = others[index];
  target.focus({ preventScroll: true });
  const instant = document.documentElement.classList.contains('reduce-motion');
  target.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: instant ? 'auto' : 'smooth' });
  revealFully(target, instant ? 'auto' : 'smooth');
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
