import { useEffect, useRef, useState } from 'preact/hooks';
import { useStepped } from '../components/Stepped';
import { EmptyState } from '../components/EmptyState';
import { GameCard } from '../components/GameCard';
import { SkeletonRow } from '../components/SkeletonRow';
import { t, tn, type Key } from '../core/i18n';
import { useDebounced } from '../core/debounce';
import { CHROME_GLYPHS, drawnGlyph } from '../core/glyphs';
import { routeQuery } from '../core/router';
import { apiGet, navigate, route, uiLanguage } from '../core/state';
import type { Catalog } from '../core/types';
import { SearchField } from '../components/SearchField';

const FILTER_KEYS = ['q', 'genre', 'platform', 'sort'] as const;
const DESKTOP_PLATFORMS = 'WINDOWS,MAC,LINUX';
const TYPING_PAUSE_MS = 250;
// Cards drawn at first and added each time the end of the grid comes near:
// a long result list then costs no more to show than a short one.
export const CARDS_PER_STEP = 48;

/** The first `shown` games, and a sentinel that asks for more when it nears the viewport. */
function ResultGrid({ games }: { games: Catalog['games'] }) {
  const { shown, more } = useStepped(games.length, CARDS_PER_STEP, games);
  return (
    <>
      <div class="grid" data-testid="search-results">
        {games.slice(0, shown).map((g) => (
          <GameCard key={g.id} game={g} />
        ))}
      </div>
      {more}
    </>
  );
}

/** The route after one filter changed; an empty value removes the key. */
export function searchRouteWith(current: string, key: string, value: string): string {
  const query = routeQuery(current);
  if (value === '') query.delete(key);
  else query.set(key, value);
  return `/search?${query.toString()}`;
}

/** The store's catalogue path for a search route, keys in a fixed order. */
export function catalogPath(current: string): string {
  const query = routeQuery(current);
  const out = new URLSearchParams();
  for (const key of FILTER_KEYS) {
    const value = query.get(key);
    if (value === null || value === '') continue;
    out.set(key, key === 'platform' && value === 'desktop' ? DESKTOP_PLATFORMS : value);
  }
  const qs = out.toString();
  return qs ? `/api/launcher/catalog?${qs}` : '/api/launcher/catalog';
}

/** Whether the route narrows the catalogue at all: only then is there anything to clear. */
export function hasFilters(current: string): boolean {
  const query = routeQuery(current);
  return FILTER_KEYS.some((key) => (query.get(key) ?? '') !== '');
}

type SegOption = { value: string; label: Key };

function Segments({ name, options, current, onPick }: {
  name: Key;
  options: SegOption[];
  current: string;
  onPick: (value: string) => void;
}) {
  return (
    <div class="seg" role="group" aria-label={t(name)}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          class={o.value === current ? 'on' : undefined}
          aria-pressed={o.value === current}
          onClick={() => onPick(o.value)}
        >
          {t(o.label)}
        </button>
      ))}
    </div>
  );
}

const PLATFORM_OPTIONS: SegOption[] = [
  { value: '', label: 'all' },
  { value: 'desktop', label: 'desktop' },
  { value: 'WEB', label: 'browser' },
];

const SORT_OPTIONS: SegOption[] = [
  { value: '', label: 'sortRec' },
  { value: 'new', label: 'sortNew' },
  { value: 'top', label: 'sortTop' },
];

export function SearchPage() {
  const current = route.value;
  const query = routeQuery(current);
  const routeQ = query.get('q') ?? '';
  const genre = query.get('genre') ?? '';
  const [text, setText] = useState(routeQ);
  const [result, setResult] = useState<Catalog | null>(null);
  // Set when the newest request brought no games: "offline" when the service was out of reach.
  const [failure, setFailure] = useState<'offline' | 'error' | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const latest = useRef(0);

  const setFilter = (key: string, value: string) => navigate(searchRouteWith(route.value, key, value));

  useEffect(() => {
    input.current?.focus();
  }, []);

  // Every route change asks afresh, and only the newest answer is drawn. One that brings no
  // games says why in place of the grid: the previous result would not match the filters, and
  // the placeholder would wait for ever. The next answer with games draws them again.
  useEffect(() => {
    const ticket = ++latest.current;
    apiGet<Catalog>(catalogPath(current))
      .then((r) => {
        if (ticket !== latest.current) return;
        if (r.status === 200 && r.data) {
          setResult(r.data);
          setFailure(null);
        } else {
          setFailure(r.offline ? 'offline' : 'error');
        }
      })
      .catch(() => {
        if (ticket === latest.current) setFailure('error');
      });
  }, [current]);

  // Typing changes the route once the user pauses; the route change alone sends the request.
  // The query this page put into the route itself: when the route comes back with it, the box
  // already shows it, and may by now hold more that the user typed meanwhile.
  const sent = useRef<string | null>(null);
  const pushQuery = useDebounced((q: string) => {
    sent.current = q;
    setFilter('q', q);
  }, TYPING_PAUSE_MS);
  useEffect(() => {
    if (text === routeQ) pushQuery.cancel();
    else pushQuery(text);
  }, [text]);

  // Any other change of the route's query (Back, Forward, a link, Clear filters) is what the
  // page now shows, so the box shows it too.
  useEffect(() => {
    if (sent.current === routeQ) {
      sent.current = null;
      return;
    }
    sent.current = null;
    pushQuery.cancel();
    setText(routeQ);
  }, [routeQ]);

  const platform = query.get('platform') ?? '';
  const sort = query.get('sort') ?? '';
  const cz = uiLanguage.value === 'cz';

  return (
    <div class="page search">
      <div class="searchhead">
        <SearchField inputRef={input} class="bigsearch" value={text} label={t('search')} testId="search-input" onText={setText} />
      </div>
      <div class="filterbar">
        <Segments name="platformLabel" options={PLATFORM_OPTIONS} current={platform} onPick={(v) => setFilter('platform', v)} />
        <Segments name="sortLabel" options={SORT_OPTIONS} current={sort} onPick={(v) => setFilter('sort', v)} />
      </div>
      {result?.genres?.length ? (
        <div class="chips wrap">
          {result.genres.map((g) => (
            <button
              key={g.id}
              type="button"
              class={g.id === genre ? 'chip on' : 'chip'}
              aria-pressed={g.id === genre}
              onClick={() => setFilter('genre', g.id === genre ? '' : g.id)}
            >
              {drawnGlyph(g.ico)} {cz ? g.cz : g.id}
            </button>
          ))}
        </div>
      ) : null}
      {failure === 'offline' ? (
        <EmptyState
          icon={CHROME_GLYPHS.offline}
          title={t('offlineTitle')}
          lead={t('searchOfflineLead')}
          cta={{ label: t('goLibrary'), route: '/library' }}
        />
      ) : failure === 'error' ? (
        <EmptyState icon="⚠" title={t('storeDown')} lead={t('storeDownLead')} />
      ) : !result ? (
        <SkeletonRow count={8} />
      ) : result.games.length === 0 ? (
        <EmptyState
          icon="🔍"
          title={t('noResults')}
          lead={t('tryOther')}
          cta={hasFilters(current) ? { label: t('clearFilters'), route: '/search' } : undefined}
        />
      ) : (
        <>
          <p class="muted small">
            {tn('resultCount', result.total)}
          </p>
          <ResultGrid games={result.games} />
        </>
      )}
    </div>
  );
}
