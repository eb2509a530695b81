// Hash routes. The route is the location hash without its "#"; its path is the part before "?".

export type Page =
  | { name: 'store' }
  | { name: 'search' }
  | { name: 'game'; slug: string }
  | { name: 'library' }
  | { name: 'downloads' }
  | { name: 'friends' }
  | { name: 'settings' }
  | { name: 'login' }
  | { name: 'player' };

/** The route of a location hash ("" and "#" both mean the store). */
export function routeFromHash(hash: string): string {
  const route = hash.startsWith('#') ? hash.slice(1) : hash;
  return route === '' ? '/store' : route;
}

export function routePath(route: string): string {
  const q = route.indexOf('?');
  return q < 0 ? route : route.slice(0, q);
}

export function routeQuery(route: string): URLSearchParams {
  const q = route.indexOf('?');
  return new URLSearchParams(q < 0 ? '' : route.slice(q + 1));
}

function decodeSlug(raw: string): string {
  try {
    return decodeURIComponent(raw);
  } catch {
    // A stray "%" is part of the name rather than an escape.
    return raw;
  }
}

export function isPlayerRoute(route: string): boolean {
  return route.startsWith('/player');
}

const EXACT: Record<string, Page> = {
  '/search': { name: 'search' },
  '/library': { name: 'library' },
  '/downloads': { name: 'downloads' },
  '/friends': { name: 'friends' },
  '/settings': { name: 'settings' },
  '/login': { name: 'login' },
};

/**
 * Picks the page for a route. Paths compare exactly, except the game page's prefix; every path
 * without a page of its own shows the store.
 */
export function pageFor(route: string): Page {
  if (isPlayerRoute(route)) return { name: 'player' };
  const path = routePath(route);
  if (Object.hasOwn(EXACT, path)) return EXACT[path];
  if (path.startsWith('/game/')) return { name: 'game', slug: decodeSlug(path.slice('/game/'.length)) };
  return { name: 'store' };
}

/** The route of a game's page; links carry the slug percent-encoded. */
export function gameRoute(slug: string): string {
  return `/game/${encodeURIComponent(slug)}`;
}

/**
 * What a quilmor:// link asks on a game's page ("/game/SLUG?ask=install"): the back end read the
 * link strictly and made the route; the page asks, and only the user's click acts.
 */
export function linkQuestion(route: string): 'install' | 'play' | null {
  if (!routePath(route).startsWith('/game/')) return null;
  const ask = routeQuery(route).get('ask');
  return ask === 'install' || ask === 'play' ? ask : null;
}
