import { useComputed } from '@preact/signals';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { ActionButton } from '../components/ActionButton';
import { Cover } from '../components/Cover';
import { EmptyState } from '../components/EmptyState';
import { GameCard } from '../components/GameCard';
import { useStepped } from '../components/Stepped';
import { formatDate, formatPlaytime, genreName, t, type Key } from '../core/i18n';
import { gameRoute, routeQuery } from '../core/router';
import {
  apiGet,
  gameUpdates,
  installedBySlug,
  installedInPlayOrder,
  navigate,
  noteStorePlaytime,
  route,
  runningSlugs,
  shownPlaytime,
  signedIn,
  storePlaytime,
} from '../core/state';
import { store } from '../core/store';
import { lookOfInstalled, type Installed, type LibraryAnswer, type OwnedGame } from '../core/types';

export type Tab = 'installed' | 'owned' | 'wishlist';
const TABS: Tab[] = ['installed', 'owned', 'wishlist'];

export function tabOf(current: string): Tab {
  const tab = routeQuery(current).get('tab');
  return (TABS as string[]).includes(tab ?? '') ? (tab as Tab) : 'installed';
}


function TabBar({ current, counts }: { current: Tab; counts: Record<Tab, number> }) {
  return (
    <div class="seg" role="tablist" aria-label={t('library')}>
      {TABS.map((tab) => (
        <button
          key={tab}
          type="button"
          role="tab"
          id={`libtab-${tab}`}
          aria-controls="libpanel"
          aria-selected={tab === current}
          class={tab === current ? 'on' : undefined}
          data-testid={`lib-${tab}`}
          onClick={() => navigate(`/library?tab=${tab}`)}
        >
          {t(tab as Key)} <small>{counts[tab]}</small>
        </button>
      ))}
    </div>
  );
}

/**
 * One installed game. It reads only its own slug's running and update flags, so that a game
 * starting or an update appearing redraws one tile, not the whole library.
 */
function LibTile({ game }: { game: Installed }) {
  const slug = game.slug;
  const running = useComputed(() => runningSlugs.value.has(slug)).value;
  const update = useComputed(() => gameUpdates.value.has(slug)).value;
  const storeSeconds = useComputed(() => storePlaytime.value.get(slug)).value;
  const look = useMemo(() => lookOfInstalled(game), [game]);
  const playtime = formatPlaytime(shownPlaytime(game.playtimeSeconds, storeSeconds));
  // While the game runs its last session is this one: "Never" would contradict the Playing button.
  const when = running ? t('playingNow') : `${t('lastPlayed')} ${formatDate(game.lastPlayedAt)}`;
  return (
    <div class={running ? 'libtile running' : 'libtile'} data-testid="lib-tile" data-slug={slug}>
      <a class="libcover" href={`#${gameRoute(slug)}`} aria-label={game.title}>
        <Cover game={game}>
          {update ? <span class="pill cyan">⟳ {t('updateAvailable')}</span> : null}
        </Cover>
      </a>
      <div class="libinfo">
        <b>{game.title}</b>
        {/* One text node rather than five: hundreds of tiles are drawn at once. */}
        <span class="muted small">
          {`${playtime} · ${when}`}
        </span>
        <ActionButton game={look} />
      </div>
    </div>
  );
}

// Tiles drawn at first and added as the end of the grid comes near: three screens' worth.
export const TILES_PER_STEP = 24;

function InstalledTab({ installed }: { installed: Map<string, Installed> }) {
  // The same elements while the map is the same: the renderer then skips every tile when only
  // the page around them redraws (the library answer arriving, a tab count changing).
  const tiles = useMemo(
    () => installedInPlayOrder(installed).map((g) => <LibTile key={g.slug} game={g} />),
    [installed],
  );
  // Never reset: a refreshed list (a session ended) must not fold a grid the user scrolled down.
  const { shown, more } = useStepped(tiles.length, TILES_PER_STEP, null);
  if (tiles.length === 0) {
    return (
      <EmptyState
        icon="🎮"
        title={t('emptyLibrary')}
        lead={t('emptyLibraryLead')}
        cta={{ label: t('goStore'), route: '/store' }}
      />
    );
  }
  return (
    <>
      <div class="libgrid" data-testid="installed-list">
        {shown >= tiles.length ? tiles : tiles.slice(0, shown)}
      </div>
      {more}
    </>
  );
}

/** A game the user has played shows its playtime; one never started shows its genre. */
export function ownedSubtitle(g: OwnedGame): string {
  return g.playtimeSeconds && g.playtimeSeconds > 0 ? formatPlaytime(g.playtimeSeconds) : genreName(g.genre);
}

function AccountTab({ tab, data }: { tab: 'owned' | 'wishlist'; data: LibraryAnswer | null }) {
  if (!signedIn.value) {
    return (
      <EmptyState icon="🔐" title={t('loginToSee')} cta={{ label: t('signIn'), route: '/login' }} />
    );
  }
  const store = { label: t('goStore'), route: '/store' };
  if (tab === 'owned') {
    const owned = data?.owned ?? [];
    if (owned.length === 0) return <EmptyState icon="🕹" title={t('empty')} cta={store} />;
    return (
      <div class="grid">
        {owned.map((g) => (
          <GameCard key={g.slug} game={g} subtitle={ownedSubtitle(g)} />
        ))}
      </div>
    );
  }
  const wishlist = data?.wishlist ?? [];
  if (wishlist.length === 0) return <EmptyState icon="♡" title={t('emptyWishlist')} cta={store} />;
  return (
    <div class="grid" data-testid="wishlist-grid">
      {wishlist.map((g) => (
        <GameCard key={g.slug} game={g} />
      ))}
    </div>
  );
}

export function LibraryPage() {
  const tab = tabOf(route.value);
  const signed = signedIn.value;
  const installed = installedBySlug.value;
  const [data, setData] = useState<LibraryAnswer | null>(store().libraryAnswer);

  // Asked each time the user is or becomes signed in; a failed answer leaves what is drawn.
  useEffect(() => {
    if (!signed) {
      // Another account may sign in next: what this one owned is not theirs to see counted.
      store().libraryAnswer = null;
      setData(null);
      return;
    }
    let live = true;
    apiGet<LibraryAnswer>('/api/launcher/library')
      .then((r) => {
        if (r.status !== 200 || !r.data) return;
        // Kept for the document's life: the next visit draws it at once.
        store().libraryAnswer = r.data;
        noteStorePlaytime(r.data.owned ?? []);
        if (live) setData(r.data);
      })
      // The installed games come from this machine and stay drawn; the page's next opening asks
      // the store again.
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [signed]);

  const counts: Record<Tab, number> = {
    installed: installed.size,
    owned: signed ? data?.owned?.length ?? 0 : 0,
    wishlist: signed ? data?.wishlist?.length ?? 0 : 0,
  };

  return (
    <div class="page library">
      <div class="pagehead">
        <h1>{t('library')}</h1>
        <TabBar current={tab} counts={counts} />
      </div>
      <div role="tabpanel" id="libpanel" aria-labelledby={`libtab-${tab}`}>
        {tab === 'installed' ? <InstalledTab installed={installed} /> : <AccountTab tab={tab} data={data} />}
      </div>
    </div>
  );
}
