// Where the focus goes when the page changes. A new page puts it on its heading, so that the
// keyboard (and a screen reader) starts at the top of what just opened instead of on a link of
// the page that is gone. Back, from the keys or the window's history, puts it on the control that
// opened the page left, so that a user who looked at one card of a row goes on from that card.
import { focusableSelector } from './keyboard';
import { routeFromHash, routePath } from './router';

/** What opened the next page: the element, and how to find its like once its page is drawn anew. */
type Opener = { el: HTMLElement; find: string | null };

/** How long a page may take to draw what the focus should land on (a loading page draws late). */
export const WAIT_FOR_PAGE_MS = 2000;

const STATE_KEY = 'quilmorDepth';

let depth = 0;
let openers = new Map<number, Opener>();
let lastPressed: HTMLElement | null = null;
let lastRoute = '';
let pending = 0;

function historyDepth(): number | undefined {
  const state = history.state as Record<string, unknown> | null;
  const d = state?.[STATE_KEY];
  return typeof d === 'number' ? d : undefined;
}

function markDepth(d: number): void {
  const state = history.state && typeof history.state === 'object' ? history.state : {};
  history.replaceState({ ...state, [STATE_KEY]: d }, '');
}

/** A selector that finds the same control on the page drawn again: its game, link or test id. */
export function findSelector(el: HTMLElement): string | null {
  const esc = (v: string) => v.replace(/["\\]/g, '\\$&');
  const slug = el.getAttribute('data-slug');
  const testId = el.getAttribute('data-testid');
  if (slug && testId) return `[data-testid="${esc(testId)}"][data-slug="${esc(slug)}"]`;
  const href = el.getAttribute('href');
  if (href) return `a[href="${esc(href)}"]`;
  if (testId) return `[data-testid="${esc(testId)}"]`;
  return null;
}

function opener(): Opener | null {
  const active = document.activeElement as HTMLElement | null;
  // WebKit does not focus a link that is clicked: then the control last pressed opened the page.
  const el = active && active !== document.body && active.isConnected ? active : lastPressed;
  if (!el) return null;
  return { el, find: findSelector(el) };
}

function heading(): HTMLElement | null {
  return document.querySelector<HTMLElement>('.content h1, .content h2');
}

/**
 * Whether the focus went somewhere since the route changed: the new page's own field (the
 * search), or the user's (the palette opened while the page draws). Where it was before the
 * change (the link that opened the page) does not count.
 */
function focusMovedSince(before: Element | null, ours: HTMLElement | null): boolean {
  const active = document.activeElement;
  return !!active && active !== document.body && active !== before && active !== ours && active.isConnected;
}

function focusHeading(h: HTMLElement): void {
  if (!h.hasAttribute('tabindex')) h.setAttribute('tabindex', '-1');
  h.focus({ preventScroll: true });
}

/** Runs `attempt` on every frame until it succeeds or the page has had its time. */
function untilDrawn(attempt: () => boolean): void {
  const ticket = ++pending;
  const start = performance.now();
  const step = () => {
    if (ticket !== pending) return;
    if (attempt()) return;
    if (performance.now() - start < WAIT_FOR_PAGE_MS) requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

/** Called with every new route, before the page for it is drawn. */
export function routeChanged(next: string): void {
  const prev = lastRoute;
  lastRoute = next;
  let d = historyDepth();
  let back = false;
  if (d === undefined) {
    // A new history entry: remember what opened it, one level below.
    const o = opener();
    if (o) openers.set(depth, o);
    d = depth + 1;
    markDepth(d);
  } else {
    back = d < depth;
  }
  depth = d;
  lastPressed = null;
  // A change of the query alone (a search filter, a library tab) keeps the page and its focus.
  if (routePath(prev) === routePath(next)) return;
  const target = back ? openers.get(d) : undefined;
  const before = document.activeElement;
  let ours: HTMLElement | null = null;
  untilDrawn(() => {
    if (target) {
      const el = target.el.isConnected ? target.el : target.find ? document.querySelector<HTMLElement>(target.find) : null;
      if (el) {
        el.focus();
        return true;
      }
    }
    // The page (or the user) put the focus somewhere since: that stands.
    if (focusMovedSince(before, ours)) return true;
    const h = heading();
    if (!h) return false;
    if (document.activeElement !== h) focusHeading(h);
    ours = h;
    // Back keeps looking for the opener while the page draws; the heading holds the focus meanwhile.
    return !target;
  });
}

function onPress(e: Event): void {
  const el = (e.target as Element | null)?.closest?.(focusableSelector);
  lastPressed = (el as HTMLElement | null) ?? null;
}

/** Returns the function that takes the handlers off again. */
export function installPageFocus(): () => void {
  depth = historyDepth() ?? 0;
  markDepth(depth);
  lastRoute = routeFromHash(location.hash);
  const onHash = () => routeChanged(routeFromHash(location.hash));
  window.addEventListener('hashchange', onHash);
  document.addEventListener('click', onPress, true);
  return () => {
    window.removeEventListener('hashchange', onHash);
    document.removeEventListener('click', onPress, true);
    openers = new Map();
    pending++;
  };
}
