import { act, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { uiLanguage, type Lang } from '../core/i18n';
import { installedBySlug, paletteOpen } from '../core/state';
import type { GameSummary, Installed } from '../core/types';
import { installedRecord, summary } from '../test/fixtures';
import { envelope, installNative, type Call } from '../test/native';
import { AppRoot } from './App';
import { CommandPalette, paletteItems } from './CommandPalette';

const installed = (...titles: string[]) =>
  new Map<string, Installed>(titles.map((title, i) => [`i${i}`, installedRecord(`i${i}`, { title })]));

const results = (...slugs: string[]) =>
  slugs.map((slug) => summary(slug, { title: `Game ${slug}`, genre: 'Puzzle', studio: { name: `Studio ${slug}` } }));

const LIBRARY = 'a|Library|Installed and played games, wishlist';
const DOWNLOADS = 'a|Downloads|Installs and updates under way';
const DISK = 'a|Disk usage|How much room the games take';
const CZECH = 'a|Čeština|Language of the launcher';
const ACTIONS_EN = [LIBRARY, 'a|Friends|Friends, requests and notifications', DOWNLOADS, DISK, 'a|Settings|Library folder, language, updates', CZECH];

describe('palette items', () => {
  it.each<[string, string, Map<string, Installed>, GameSummary[], Lang, string[]]>([
    [
      'nothing typed: at most five installed games, then every action',
      '',
      installed('A1', 'A2', 'A3', 'A4', 'A5', 'A6', 'A7'),
      [],
      'en',
      ['i|A1|▶ Play', 'i|A2|▶ Play', 'i|A3|▶ Play', 'i|A4|▶ Play', 'i|A5|▶ Play', ...ACTIONS_EN],
    ],
    [
      'one letter: matching installed games in their order, store games not installed, matching actions',
      'a',
      installed('Alpha', 'Beta', 'Gamma', 'Ruby'),
      results('i1', 'x', 'y'),
      'en',
      [
        'i|Alpha|▶ Play',
        'i|Beta|▶ Play',
        'i|Gamma|▶ Play',
        'g|Game x|Puzzle · Studio x',
        'g|Game y|Puzzle · Studio y',
        LIBRARY,
        DOWNLOADS,
        DISK,
        CZECH,
      ],
    ],
    ['any case finds the title; the catalogue answer is not filtered again', 'BET', installed('Beta'), results('z'), 'en', ['i|Beta|▶ Play', 'g|Game z|Puzzle · Studio z']],
    ['the typed text is not trimmed', 'library ', installed(), [], 'en', []],
    ['the language switch is found by its own name', 'češ', installed(), [], 'en', [CZECH]],
    [
      'in Czech the places are Czech and the switch says English',
      '',
      installed(),
      [],
      'cz',
      [
        'a|Knihovna|Nainstalované a hrané hry, seznam přání',
        'a|Přátelé|Přátelé, žádosti a oznámení',
        'a|Stahování|Probíhající instalace a aktualizace',
        'a|Využití disku|Kolik místa hry zabírají',
        'a|Nastavení|Složka knihovny, jazyk, aktualizace',
        'a|English|Jazyk aplikace',
      ],
    ],
    ['nothing matches', 'zzz', installed('Alpha'), [], 'en', []],
    [
      // The store also finds games by their studio ("tiny-lantern") and lists them first.
      'a title that begins with the text comes first, then one with a word that does, then the rest',
      'lantern',
      installed('Old Lanterns', 'Moonlanterns'),
      [
        summary('star-garden', { title: 'Star Garden', genre: 'Cozy', studio: 'tiny-lantern' }),
        summary('lantern-keeper', { title: 'Lantern Keeper', genre: 'Horror', studio: 'hollow-oak' }),
      ],
      'en',
      ['g|Lantern Keeper|Horror · hollow-oak', 'i|Old Lanterns|▶ Play', 'i|Moonlanterns|▶ Play', 'g|Star Garden|Cozy · tiny-lantern'],
    ],
    ['a place that begins with the text comes before a game that only holds it', 'set', installed('Sunset Drive'), [], 'en', ['a|Settings|Library folder, language, updates', 'i|Sunset Drive|▶ Play']],
  ])('%s', (_name, text, games, found, lang, want) => {
    uiLanguage.value = lang;
    const items = paletteItems(text, games, found, lang);
    expect(items.map((i) => `${i.key[0]}|${i.label}|${i.sub}`)).toEqual(want);
    expect(new Set(items.map((i) => i.key)).size).toBe(items.length);
  });

  it('runs each kind of item', async () => {
    const calls = installNative({ launch: () => null, settings_set: () => null });
    const items = paletteItems('', installed('Alpha'), results('x'), 'en');
    const run = (label: string) => items.find((i) => i.label === label)!.run();
    run('Alpha');
    await vi.waitFor(() => expect(calls.map((c) => [c.cmd, c.args.slug])).toEqual([['launch', 'i0']]));
    run('Game x');
    expect(location.hash).toBe('#/game/x');
    run('Downloads');
    expect(location.hash).toBe('#/downloads');
    location.hash = '#/store';
    run('Disk usage');
    expect(location.hash).toBe('#/downloads');
    run('Čeština');
    expect(uiLanguage.value).toBe('cz');
    // The switch lasts for this run only: nothing is saved.
    expect(calls.map((c) => c.cmd)).toEqual(['launch']);
  });
});

describe('the palette', () => {
  let calls: Call[];
  let answer: (q: string) => unknown;

  beforeEach(() => {
    vi.useFakeTimers();
    answer = (q) => envelope({ games: results(...Array.from({ length: 10 }, (_, i) => `${q}${i}`)), total: 10, genres: [] });
    calls = installNative({
      api: (args) => answer(decodeURIComponent(String(args.path).split('q=')[1] ?? '')),
      launch: () => null,
    });
    paletteOpen.value = true;
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  const input = () => screen.getByTestId('palette-input') as HTMLInputElement;
  const labels = () => screen.queryAllByTestId('palette-item').map((b) => b.querySelector('b')!.textContent);
  const selectedLabel = () => document.querySelector('.pitem.sel b')?.textContent;
  const type = (text: string) => fireEvent.input(input(), { target: { value: text } });
  const key = (k: string) => fireEvent.keyDown(input(), { key: k });
  const searches = () => calls.filter((c) => c.cmd === 'api').map((c) => c.args.path);

  it('takes the focus 10 ms after it opens', async () => {
    render(<CommandPalette />);
    await vi.advanceTimersByTimeAsync(9);
    expect(document.activeElement).not.toBe(input());
    await vi.advanceTimersByTimeAsync(1);
    expect(document.activeElement).toBe(input());
  });

  it('asks the store 140 ms after the last keystroke, dropping the request not yet sent', async () => {
    render(<CommandPalette />);
    type('st');
    await vi.advanceTimersByTimeAsync(100);
    type(' star ');
    await vi.advanceTimersByTimeAsync(139);
    expect(searches()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(5);
    expect(searches()).toEqual(['/api/launcher/catalog?q=star']);
    // Ten answered, eight kept; the typed text with its spaces matches no action.
    expect(labels()).toEqual(Array.from({ length: 8 }, (_, i) => `Game star${i}`));

    // Clearing the field clears the results at once and drops the search still waiting.
    type('sta');
    await vi.advanceTimersByTimeAsync(50);
    type('');
    expect(labels()).toEqual(ACTIONS_EN.map((a) => a.split('|')[1]));
    await vi.advanceTimersByTimeAsync(500);
    expect(searches()).toHaveLength(1);
  });

  it('keeps the previous results when a search fails', async () => {
    render(<CommandPalette />);
    type('ab');
    await vi.advanceTimersByTimeAsync(150);
    expect(labels()).toHaveLength(8);
    answer = () => envelope(null, 500);
    type('abc');
    await vi.advanceTimersByTimeAsync(150);
    expect(searches()).toHaveLength(2);
    expect(labels()).toEqual(Array.from({ length: 8 }, (_, i) => `Game ab${i}`));
  });

  it('moves the selection with the arrows within the list; typing puts it back on the first item', () => {
    installedBySlug.value = installed('Alpha', 'Beta');
    render(<CommandPalette />);
    // 2 games and 6 actions.
    expect(selectedLabel()).toBe('Alpha');
    key('ArrowUp');
    expect(selectedLabel()).toBe('Alpha');
    for (let i = 0; i < 10; i++) key('ArrowDown');
    expect(selectedLabel()).toBe('Čeština');
    expect(input().getAttribute('aria-activedescendant')).toBe(document.querySelector('.pitem.sel')!.id);
    expect(fireEvent.keyDown(input(), { key: 'Tab' })).toBe(false);
    expect(document.querySelector('.pitem.sel')!.getAttribute('aria-selected')).toBe('true');
    key('ArrowUp');
    expect(selectedLabel()).toBe('Settings');
    type('e');
    expect(selectedLabel()).toBe('Beta');
  });

  it.each<[string, string[], string]>([
    ['Enter right after opening launches the first installed game', ['Alpha'], ''],
    ['with nothing installed it opens the library', [], '#/library'],
  ])('%s', async (_name, titles, hash) => {
    installedBySlug.value = installed(...titles);
    render(<CommandPalette />);
    key('Enter');
    expect(paletteOpen.value).toBe(false);
    expect(location.hash).toBe(hash);
    await vi.advanceTimersByTimeAsync(5);
    expect(calls.filter((c) => c.cmd === 'launch')).toHaveLength(titles.length);
  });

  it('Enter on an empty list searches for the text as typed, and says nothing was found', async () => {
    answer = () => envelope({ games: [], total: 0, genres: [] });
    render(<CommandPalette />);
    expect(document.querySelector('.pempty')).toBeNull();
    type('no such game ');
    await vi.advanceTimersByTimeAsync(150);
    expect(labels()).toEqual([]);
    expect(document.querySelector('.pempty')!.textContent).toBe('No games found');
    key('Enter');
    expect(location.hash).toBe('#/search?q=no%20such%20game%20');
    expect(paletteOpen.value).toBe(false);
  });

  it('only closes when the selected item is gone from the list', async () => {
    installedBySlug.value = installed('zz one', 'zz two');
    render(<CommandPalette />);
    type('zz');
    key('ArrowDown');
    expect(selectedLabel()).toBe('zz two');
    answer = () => envelope({ games: [], total: 0, genres: [] });
    await act(() => {
      installedBySlug.value = installed('zz one');
    });
    key('Enter');
    await vi.advanceTimersByTimeAsync(200);
    expect(paletteOpen.value).toBe(false);
    expect(calls.filter((c) => c.cmd === 'launch')).toEqual([]);
  });

  it('follows the pointer: moving selects, a click runs, a click on the backdrop closes', () => {
    render(<AppRoot />);
    const items = screen.getAllByTestId('palette-item');
    fireEvent.mouseMove(items[2]);
    expect(selectedLabel()).toBe('Downloads');
    // Clicks inside the box keep it open.
    fireEvent.click(screen.getByText('↑↓←→ navigate · Enter open · Esc back · Ctrl+K search'));
    fireEvent.click(input());
    expect(paletteOpen.value).toBe(true);
    fireEvent.click(screen.getByTestId('palette-backdrop'));
    expect(paletteOpen.value).toBe(false);
    expect(screen.queryByTestId('palette')).toBeNull();

    act(() => {
      paletteOpen.value = true;
    });
    fireEvent.click(screen.getAllByTestId('palette-item')[1]);
    expect(location.hash).toBe('#/friends');
    expect(screen.queryByTestId('palette')).toBeNull();
  });

  it('opens empty every time, speaking the active language', async () => {
    uiLanguage.value = 'cz';
    render(<AppRoot />);
    type('kni');
    key('ArrowDown');
    act(() => {
      paletteOpen.value = false;
    });
    act(() => {
      paletteOpen.value = true;
    });
    expect(input().value).toBe('');
    expect(input().placeholder).toBe('Hledej hry, svou knihovnu, akce');
    expect(screen.getByRole('dialog').getAttribute('aria-modal')).toBe('true');
    expect(selectedLabel()).toBe('Knihovna');
    expect(document.querySelector('.pfoot')!.textContent).toBe('↑↓←→ pohyb · Enter otevřít · Esc zpět · Ctrl+K hledat');
  });

  it('the title bar’s search pill opens it', () => {
    paletteOpen.value = false;
    installNative({});
    render(<AppRoot />);
    fireEvent.click(screen.getByTestId('open-palette'));
    expect(screen.getByTestId('palette')).toBeTruthy();
    expect(location.hash).toBe('');
  });
});
