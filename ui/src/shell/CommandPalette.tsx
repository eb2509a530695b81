// The command palette: one field that finds installed games, store games and the launcher's
// places as the user types, driven by the arrows and Enter so that no pointer is needed.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Cover } from '../components/Cover';
import { useDebounced } from '../core/debounce';
import { genreName, t, type Key, type Lang } from '../core/i18n';
import { gameRoute } from '../core/router';
import { apiGet, closePalette, installedBySlug, launchGame, navigate, uiLanguage } from '../core/state';
import { studioName, type Catalog, type GameLook, type GameSummary, type Installed } from '../core/types';

export type PaletteItem = {
  key: string;
  label: string;
  sub: string;
  /** Its cover is drawn beside the label. */
  game?: Pick<GameLook, 'coverUrl' | 'coverGradient' | 'glyph'>;
  run: () => void;
};

const MAX_INSTALLED = 5;
const MAX_RESULTS = 8;
const SEARCH_PAUSE_MS = 140;
const FOCUS_DELAY_MS = 10;

// Each place says what is found there, so that two that lead to one page (Downloads and Disk
// usage) are told apart by more than their names.
const ACTIONS: { label: Key; sub: Key; path: string }[] = [
  { label: 'library', sub: 'paletteLibrarySub', path: '/library' },
  { label: 'friends', sub: 'paletteFriendsSub', path: '/friends' },
  { label: 'downloads', sub: 'paletteDownloadsSub', path: '/downloads' },
  { label: 'diskUsage', sub: 'paletteDiskSub', path: '/downloads' },
  { label: 'settings', sub: 'paletteSettingsSub', path: '/settings' },
];

/** The switch names the other language in that language, so that it is found by its own name. */
function otherLanguage(lang: Lang): { label: string; to: Lang } {
  return lang === 'en' ? { label: 'Čeština', to: 'cz' } : { label: 'English', to: 'en' };
}

/**
 * The palette's list for the typed text: installed games, then store games not installed, then
 * the launcher's places and the language switch. Texts come from the active language.
 */
export function paletteItems(text: string, installed: Map<string, Installed>, results: GameSummary[], lang: Lang): PaletteItem[] {
  const filter = text.toLowerCase();
  const items: PaletteItem[] = [];
  for (const g of installed.values()) {
    if (items.length === MAX_INSTALLED) break;
    if (!g.title.toLowerCase().includes(filter)) continue;
    items.push({ key: `i${g.slug}`, label: g.title, sub: `▶ ${t('play')}`, game: g, run: () => void launchGame(g.slug) });
  }
  for (const g of results) {
    if (installed.has(g.slug)) continue;
    items.push({
      key: `g${g.slug}`,
      label: g.title,
      sub: `${genreName(g.genre)} · ${studioName(g.studio)}`,
      game: g,
      run: () => navigate(gameRoute(g.slug)),
    });
  }
  const actions = ACTIONS.map((a) => ({ label: t(a.label), sub: t(a.sub), run: () => navigate(a.path) }));
  const other = otherLanguage(lang);
  // For the rest of the run only: the settings page is where a language is chosen for good.
  actions.push({ label: other.label, sub: t('paletteLanguageSub'), run: () => void (uiLanguage.value = other.to) });
  for (const a of actions) {
    if (!a.label.toLowerCase().includes(filter)) continue;
    items.push({ key: `a${a.label}`, label: a.label, sub: a.sub, run: a.run });
  }
  return rankByTitle(items, filter);
}

/**
 * How well a line's label matches the typed text: the label starts with it (0), a word of it
 * does (1), it holds it elsewhere (2), or the store found the game by something else, such as
 * its studio (3).
 */
export function matchRank(label: string, filter: string): number {
  if (filter === '') return 0;
  const lower = label.toLowerCase();
  if (lower.startsWith(filter)) return 0;
  // Not at 0 here: the label does not start with the text.
  for (let at = lower.indexOf(filter); at > 0; at = lower.indexOf(filter, at + 1)) {
    if (!/[\p{L}\p{N}]/u.test(lower[at - 1])) return 1;
  }
  if (!lower.includes(filter)) return 3;
  return 2;
}

/**
 * Lines whose title begins with the typed text come first, whatever their kind: typing "lantern"
 * puts Lantern Keeper above a game that only mentions a lantern. Within a rank the kinds keep
 * their order (installed games, store games, places).
 */
function rankByTitle(items: PaletteItem[], filter: string): PaletteItem[] {
  const ranked = items.map((item, index) => ({ item, index, rank: matchRank(item.label, filter) }));
  ranked.sort((a, b) => a.rank - b.rank || a.index - b.index);
  return ranked.map((r) => r.item);
}

const LIST_ID = 'palette-list';
const optionId = (index: number) => `palette-option-${index}`;

export function CommandPalette() {
  const [text, setText] = useState('');
  const [results, setResults] = useState<GameSummary[]>([]);
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // Only the newest request may fill the list: an older answer arriving late would not match.
  const latest = useRef(0);

  const items = paletteItems(text, installedBySlug.value, results, uiLanguage.value);

  useEffect(() => {
    const timer = setTimeout(() => input.current?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  const search = useDebounced((query: string) => {
    const ticket = ++latest.current;
    apiGet<Catalog>(`/api/launcher/catalog?q=${encodeURIComponent(query)}`)
      .then((r) => {
        if (ticket === latest.current && r.status === 200 && r.data) setResults((r.data.games ?? []).slice(0, MAX_RESULTS));
      })
      // A failed search keeps what was found before; installed games and places still show.
      .catch(() => {});
  }, SEARCH_PAUSE_MS);

  // Keeps the chosen line in sight when the arrows move it past the list's edge.
  useEffect(() => {
    list.current?.querySelector(`#${optionId(selected)}`)?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  const onInput = (value: string) => {
    setText(value);
    setSelected(0);
    const query = value.trim();
    if (query === '') {
      search.cancel();
      latest.current++;
      setResults([]);
    } else {
      search(query);
    }
  };

  const runItem = (item: PaletteItem | undefined) => {
    closePalette();
    // The list may have changed under the selection; then there is nothing to run.
    item?.run();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setSelected(Math.min(selected + 1, Math.max(items.length - 1, 0)));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected(Math.max(selected - 1, 0));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (items.length > 0) {
        runItem(items[selected]);
      } else if (text !== '') {
        closePalette();
        navigate(`/search?q=${encodeURIComponent(text)}`);
      }
    }
  };

  return (
    <div
      class="palettewrap"
      data-testid="palette-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) closePalette();
      }}
    >
      <div
        class="palette"
        data-testid="palette"
        role="dialog"
        aria-modal="true"
        aria-label={t('searchHint')}
        onKeyDown={(e) => {
          // The field is the box's one stop for Tab: the page behind stays out of reach.
          if (e.key === 'Tab') e.preventDefault();
        }}
      >
        <input
          ref={input}
          type="text"
          role="combobox"
          aria-expanded="true"
          aria-autocomplete="list"
          aria-controls={LIST_ID}
          aria-activedescendant={items.length > 0 && selected < items.length ? optionId(selected) : undefined}
          aria-label={t('searchHint')}
          placeholder={t('searchHint')}
          data-testid="palette-input"
          autocomplete="off"
          spellcheck={false}
          value={text}
          onInput={(e) => onInput((e.target as HTMLInputElement).value)}
          onKeyDown={onKeyDown}
        />
        <div class="plist" id={LIST_ID} ref={list} role="listbox" aria-label={t('searchHint')}>
          {items.map((item, i) => (
            <button
              key={item.key}
              id={optionId(i)}
              type="button"
              role="option"
              aria-selected={i === selected}
              tabIndex={-1}
              class={i === selected ? 'pitem sel' : 'pitem'}
              data-testid="palette-item"
              onMouseMove={() => {
                if (i !== selected) setSelected(i);
              }}
              onClick={() => runItem(item)}
            >
              {item.game ? (
                <Cover game={item.game} size="sm" />
              ) : (
                <span class="pic" aria-hidden="true">
                  →
                </span>
              )}
              <span class="ptext">
                <b>{item.label}</b>
                {item.sub ? <small>{item.sub}</small> : null}
              </span>
            </button>
          ))}
        </div>
        {text !== '' && items.length === 0 ? <div class="pempty">{t('noResults')}</div> : null}
        <div class="pfoot">{t('keyboardHint')}</div>
      </div>
    </div>
  );
}
