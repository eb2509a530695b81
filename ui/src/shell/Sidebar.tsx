import { Cover } from '../components/Cover';
import { CHROME_GLYPHS } from '../core/glyphs';
import { t, type Key } from '../core/i18n';
import { gameRoute } from '../core/router';
import {
  activeDownloadCount,
  installedBySlug,
  installedInPlayOrder,
  launchGame,
  route,
  runningSlugs,
  unreadCount,
} from '../core/state';

type Link = { path: string; icon: string; label: Key; count?: () => number };

const LINKS: Link[] = [
  { path: '/store', icon: CHROME_GLYPHS.store, label: 'store' },
  { path: '/library', icon: CHROME_GLYPHS.library, label: 'library' },
  { path: '/friends', icon: CHROME_GLYPHS.friends, label: 'friends', count: () => unreadCount.value },
  { path: '/downloads', icon: CHROME_GLYPHS.downloads, label: 'downloads', count: () => activeDownloadCount.value },
  { path: '/settings', icon: CHROME_GLYPHS.settings, label: 'settings' },
];

export function isLinkOn(path: string, current: string): boolean {
  if (current.startsWith(path)) return true;
  return path === '/store' && (current.startsWith('/game') || current.startsWith('/search'));
}

export function Sidebar() {
  const current = route.value;
  const games = installedInPlayOrder(installedBySlug.value);
  const running = runningSlugs.value;
  return (
    <nav class="sidebar" aria-label="Quilmor">
      {LINKS.map((link) => {
        const on = isLinkOn(link.path, current);
        const count = link.count?.() ?? 0;
        return (
          <a
            key={link.path}
            href={`#${link.path}`}
            class={on ? 'navi on' : 'navi'}
            aria-current={on ? 'page' : undefined}
            data-testid={`nav-${link.path.slice(1)}`}
          >
            <span class="nic" aria-hidden="true">
              {link.icon}
            </span>
            <span>{t(link.label)}</span>
            {count !== 0 ? <span class="badge">{count}</span> : null}
          </a>
        );
      })}
      {games.length > 0 ? <div class="sidesep">{t('installed')}</div> : null}
      <div class="sideinst">
        {games.map((g) => {
          const href = gameRoute(g.slug);
          return (
            <a
              key={g.slug}
              href={`#${href}`}
              class={current === href ? 'sidegame on' : 'sidegame'}
              title={g.title}
              onDblClick={(e) => {
                e.preventDefault();
                void launchGame(g.slug);
              }}
            >
              <Cover game={g} size="sm" />
              <span>{g.title}</span>
              {running.has(g.slug) ? <span class="dot" role="img" aria-label={t('running')} /> : null}
            </a>
          );
        })}
      </div>
    </nav>
  );
}
