import { useEffect, useState } from 'preact/hooks';
import { ActionButton } from '../components/ActionButton';
import { Cover, cssUrl } from '../components/Cover';
import { EmptyState } from '../components/EmptyState';
import { GameCard } from '../components/GameCard';
import { GameRow } from '../components/GameRow';
import { SkeletonRow } from '../components/SkeletonRow';
import { t } from '../core/i18n';
import { gameRoute } from '../core/router';
import { apiGet, installedBySlug, isOffline, uiLanguage } from '../core/state';
import { studioName, type GameSummary, type HomeData } from '../core/types';

/** The last good home answer; the page paints from it at once on every later visit. */
let homeCache: HomeData | null = null;

export function clearHomeCache(): void {
  homeCache = null;
}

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
              {uiLanguage.value === 'cz' ? 'Detail hry' : 'View game'} →
            </a>
          </div>
          <div class="chips">
            <span class="chip">{game.genre}</span>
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

export function StorePage() {
  const [data, setData] = useState<HomeData | null>(homeCache);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let live = true;
    apiGet<HomeData>('/api/launcher/home')
      .then((r) => {
        if (!live) return;
        if (r.status === 200 && r.data) {
          homeCache = r.data;
          setData(r.data);
          isOffline.value = !!r.offline;
          setFailed(false);
        } else {
          setFailed(true);
        }
      })
      .catch(() => live && setFailed(true));
    return () => {
      live = false;
    };
  }, []);

  if (failed && !data) {
    return (
      <div class="page store">
        <EmptyState icon="⚡" title={t('offline')} cta={{ label: t('library'), route: '/library' }} />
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
            {g}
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
