import { describe, expect, it, vi } from 'vitest';
import { isLinkOn } from '../shell/Sidebar';
import { gameRoute, pageFor, routeFromHash, routeQuery } from './router';
import { goBack, navigate, route } from './state';

describe('routeFromHash', () => {
  it.each([
    ['', '/store'],
    ['#', '/store'],
    ['#/search?q=neon', '/search?q=neon'],
    ['#/game/a%20b', '/game/a%20b'],
  ])('%j is the route %j', (hash, r) => {
    expect(routeFromHash(hash)).toBe(r);
  });
});

describe('pageFor', () => {
  it.each([
    ['/store', { name: 'store' }],
    ['/search', { name: 'search' }],
    ['/search?q=x&genre=RPG', { name: 'search' }],
    ['/searching', { name: 'store' }],
    ['/game/neon-drift', { name: 'game', slug: 'neon-drift' }],
    ['/game/a%20b', { name: 'game', slug: 'a b' }],
    ['/game/100%', { name: 'game', slug: '100%' }],
    ['/game', { name: 'store' }],
    ['/player?slug=x&url=https%3A%2F%2Fplay.quilmor.gg%2Fx', { name: 'player' }],
    ['/player', { name: 'player' }],
    ['/library', { name: 'library' }],
    ['/library?tab=owned', { name: 'library' }],
    ['/library/x', { name: 'store' }],
    ['/downloads', { name: 'downloads' }],
    ['/settings', { name: 'settings' }],
    ['/login', { name: 'login' }],
    ['/login?x=1', { name: 'login' }],
    ['/friends', { name: 'friends' }],
    ['/friends/x', { name: 'store' }],
    ['/nowhere', { name: 'store' }],
  ])('%s', (r, page) => {
    expect(pageFor(r)).toEqual(page);
  });

  it('round-trips a slug through a game link', () => {
    const slug = 'a b/c?d';
    expect(pageFor(gameRoute(slug))).toEqual({ name: 'game', slug });
  });

  it('reads form-encoded query keys', () => {
    const q = routeQuery('/search?q=neon+drift&platform=WEB');
    expect(q.get('q')).toBe('neon drift');
    expect(q.get('platform')).toBe('WEB');
  });
});

describe('sidebar marks', () => {
  it.each([
    ['/store', '/store', true],
    ['/store', '/game/x', true],
    ['/store', '/search?q=a', true],
    ['/library', '/library?tab=owned', true],
    ['/library', '/store', false],
    ['/store', '/nowhere', false],
    ['/library', '/nowhere', false],
  ])('link %s on route %s: %s', (path, current, on) => {
    expect(isLinkOn(path, current)).toBe(on);
  });
});

describe('navigation', () => {
  const hashChanged = () => new Promise((r) => window.addEventListener('hashchange', r, { once: true }));

  it('sets the hash, and leaves history alone for the route already shown', async () => {
    // The boot script keeps `route` in step with the hash; here the test does.
    const follow = () => (route.value = routeFromHash(location.hash));
    window.addEventListener('hashchange', follow);
    try {
      const changed = hashChanged();
      navigate('/search?q=a');
      await changed;
      expect(route.value).toBe('/search?q=a');
      const length = history.length;
      navigate('/search?q=a');
      expect(history.length).toBe(length);
      expect(location.hash).toBe('#/search?q=a');
    } finally {
      window.removeEventListener('hashchange', follow);
    }
  });

  it.each([
    [1, false, '#/store'],
    [3, true, ''],
  ])('with %d history entries goes back: %s', (entries, back, hash) => {
    route.value = '/game/x';
    vi.spyOn(history, 'length', 'get').mockReturnValue(entries);
    const backSpy = vi.spyOn(history, 'back').mockImplementation(() => {});
    goBack();
    expect(backSpy).toHaveBeenCalledTimes(back ? 1 : 0);
    expect(location.hash).toBe(hash);
  });
});
