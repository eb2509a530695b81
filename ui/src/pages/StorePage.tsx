import { useEffect, useState } from 'preact/hooks';
import { ActionButton } from '../components/ActionButton';
import { Cover, cssUrl } from '../components/Cover';
import { EmptyState } from '../components/EmptyState';
import { GameCard } from '../components/GameCard';
import { GameRow } from '../components/GameRow';
import { SkeletonRow } from '../components/SkeletonRow';
import { genreName, t } from '../core/i18n';
import { CHROME_GLYPHS } from '../core/glyphs';
import { gameRoute } from '../core/router';
import { apiGet, installedBySlug, isOffline } from '../core/state';
import { store } from '../core/store';
import { studioName, type GameSummary, type HomeData } from '../core/types';

/** The store's genre ids, which the search filters by; each is named through the tables. */
export const genreBar = [
  'Action',
  'Adventure',
  'Puzzle',
  'Platformer',
  'Strategy',
  'Cozy',
  'RPG',
  'Roguelike',
  'Horror',
];

function Hero({ game }: { game: GameSummary }) {
  const installed = installedBySlug.value.has(game.slug);
  const studio = studioName(game.studio);
  const bg = game.coverUrl
    ? { backgroundImage: cssUrl(game.coverUrl) }
    : { background: game.coverGradient };
  return (
    <section class="hero" data-testid="hero">
      <div class="herobg" style={bg} aria-hidden="true" />
      <div class="heroin">
        <Cover game={game} size="lg" />
        <div class="herotext">
          <div class="kicker">★ {t('gotw')}</div>
          <h1>{game.title}</h1>
          {game.tagline ? <p class="tagline">{game.tagline}</p> : null}
          <div class="heromb btnrow">
            {installed ? <ActionButton game={game} big /> : null}
            <a
              class={installed ? 'btn big ghost' : 'btn big primary'}
              href={`#${gameRoute(game.slug)}`}
              data-testid="hero-open"
            >
              {t('viewGame')} →
            </a>
          </div>
          <div class="chips">
            <span class="chip">{genreName(game.genre)}</span>
            {studio ? <span class="chip">{studio}</span> : null}
            <span class="chip">{game.free ? t('free') : game.price}</span>
          </div>
        </div>
      </div>
    </section>
  );
}

function cards(list: GameSummary[] | undefined) {
  return (list ?? []).map((g) => <GameCard key={g.id} game={g} />);
}

/** Why the home did not come: the service was out of reach, or it answered without it. */
type Failure = 'offline' | 'error';

export function StorePage() {
  const [data, setData] = useState<HomeData | null>(store().homeAnswer);
  const [failure, setFailure] = useState<Failure | null>(null);

  useEffect(() => {
    let live = true;
    apiGet<HomeData>('/api/launcher/home')
      .then((r) => {
        if (!live) return;
        // Every answer tells whether the service was reached, so that the offline pill also
        // shows over cached data drawn after a failed request.
        isOffline.value = !!r.offline;
        if (r.status === 200 && r.data) {
          // The page paints from it at once on every later visit.
          store().homeAnswer = r.data;
          setData(r.data);
          setFailure(null);
        } else {
          setFailure(r.offline ? 'offline' : 'error');
        }
      })
      .catch(() => live && setFailure('error'));
    return () => {
      live = false;
    };
  }, []);

  // With nothing to draw, say what happened; installed games still play, so lead to them.
  if (failure && !data) {
    const offline = failure === 'offline';
    return (
      <div class="page store">
        <EmptyState
          icon={offline ? CHROME_GLYPHS.offline : '⚠'}
          title={t(offline ? 'offlineTitle' : 'storeDown')}
          lead={t(offline ? 'storeOfflineLead' : 'storeDownLead')}
          cta={{ label: t('goLibrary'), route: '/library' }}
        />
      </div>
    );
  }

  return (
    <div class="page store">
      {data?.gameOfWeek ? <Hero game={data.gameOfWeek} /> : <div class="hero skel" aria-hidden="true" />}
      <nav class="genrebar" aria-label={t('search')}>
        <a class="chip big" href="#/search">
          {t('all')}
        </a>
        {genreBar.map((g) => (
          <a key={g} class="chip big" href={`#/search?genre=${encodeURIComponent(g)}`}>
            {genreName(g)}
          </a>
        ))}
      </nav>
      {data ? (
        <>
          {data.staffPicks?.length ? (
            <GameRow title={t('staffPicks')} more="#/search?sort=top">
              {cards(data.staffPicks)}
            </GameRow>
          ) : null}
          {data.desktop?.length ? (
            <GameRow title={t('desktopGames')} more="#/search?platform=desktop">
              {cards(data.desktop)}
            </GameRow>
          ) : null}
          {data.browser?.length ? (
            <GameRow title={t('browserGames')} more="#/search?platform=WEB">
              {cards(data.browser)}
            </GameRow>
          ) : null}
          <GameRow title={t('newReleases')} more="#/search?sort=new">
            {cards(data.newReleases)}
          </GameRow>
        </>
      ) : (
        <SkeletonRow count={6} />
      )}
    </div>
  );
}
