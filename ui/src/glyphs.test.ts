// Every character the interface can show has a glyph in a face the document bundles. A machine
// may have no emoji font and few symbols, and then a character none of our faces maps is drawn
// as an empty box. The faces' own character maps are read from the font files; the characters
// come from every source the interface takes text from: its own code (the language tables,
// icons, chips, marks) and the local store's catalogue (covers, genre chips, achievements).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { h, render } from 'preact';
import { describe, expect, it } from 'vitest';
import { Cover } from './components/Cover';
import { CHROME_GLYPHS, drawnGlyph } from './core/glyphs';
import { facesOf, inRanges } from './test/fontFaces';

const ui = join(__dirname, '..');
const repo = join(ui, '..');
const faces = facesOf(join(ui, 'src', 'style.css'));

/** The families of a font stack custom property of the style sheet, var() resolved. */
function stack(name: string): string[] {
  const css = readFileSync(join(ui, 'src', 'style.css'), 'utf8');
  const value = new RegExp(`${name}:\\s*([^;]+);`).exec(css)?.[1];
  if (!value) throw new Error(`style.css sets no ${name}`);
  return value.split(',').flatMap((part) => {
    const p = part.trim();
    const v = /^var\((--[\w-]+)\)$/.exec(p);
    return v ? stack(v[1]) : [p.replace(/^["']|["']$/g, '')];
  });
}

// Characters that draw nothing of their own: joiners and presentation selectors, spacing and
// control characters.
const ZWJ = 0x200d;
const TEXT_STYLE = 0xfe0e;
const EMOJI_STYLE = 0xfe0f;
function drawsNothing(cp: number): boolean {
  return cp === ZWJ || cp === TEXT_STYLE || cp === EMOJI_STYLE || cp < 0x20 || /\s/u.test(String.fromCodePoint(cp));
}

const hex = (cp: number) => `U+${cp.toString(16).toUpperCase()}`;

/** The faces of a stack of families that draw a character. */
function drawing(cp: number, families: string[]): string[] {
  return faces.filter((f) => families.includes(f.family) && inRanges(f, cp) && f.cmap.has(cp)).map((f) => f.family);
}

/** What a cluster of characters lacks in a stack of families: nothing when every part is drawn. */
function lacks(cluster: string, families: string[]): string | null {
  const cps = [...cluster].map((c) => c.codePointAt(0)!);
  for (const cp of cps) {
    if (drawsNothing(cp)) continue;
    if (drawing(cp, families).length === 0) return hex(cp);
  }
  // A selected emoji ("✈️") is laid out with the face of the whole sequence, which the web view
  // settles before the face holding it has loaded: it stays the missing-glyph box, whatever the
  // character maps say (tried in the window under Xvfb). The interface draws store emoji through
  // drawnGlyph, and its own texts have none.
  if (cps.includes(EMOJI_STYLE)) return `${hex(cps[0])} ${hex(EMOJI_STYLE)}`;
  return null;
}

function clusters(text: string): string[] {
  return [...new Intl.Segmenter('en', { granularity: 'grapheme' }).segment(text)].map((s) => s.segment);
}

/** The characters outside plain ASCII in a text, one entry per distinct cluster. */
function shownIn(text: string): Set<string> {
  const out = new Set<string>();
  for (const run of text.match(/[^\x00-\x7e]+/g) ?? []) for (const c of clusters(run)) out.add(c);
  return out;
}

function filesUnder(dir: string, keep: (name: string) => boolean): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === 'test' ? [] : filesUnder(path, keep);
    return keep(name) ? [path] : [];
  });
}

/** Source text without its comments: what the code can put on screen, not what it says to us. */
function withoutComments(text: string): string {
  return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`\\])\/\/.*$/gm, '$1');
}

function jsonStrings(value: unknown): string[] {
  if (typeof value === 'string') return [value];
  if (Array.isArray(value)) return value.flatMap(jsonStrings);
  if (value && typeof value === 'object') return Object.values(value).flatMap(jsonStrings);
  return [];
}

/**
 * The catalogue's texts as the interface gets them: the emoji it draws through drawnGlyph (cover
 * glyphs, genre icons) as drawn, and without the achievements' icons, which the local store turns
 * into drawn badge images (devstore/art.cpp), never text.
 */
function drawnCatalogue(): unknown {
  return JSON.parse(readFileSync(join(repo, 'devstore', 'catalog.json'), 'utf8'), (key, value) => {
    if (key === 'icon') return undefined;
    return (key === 'glyph' || key === 'ico') && typeof value === 'string' ? drawnGlyph(value) : value;
  });
}

const sources: [string, string[]][] = [
  [
    'the interface’s code: language tables, icons, chips, marks',
    filesUnder(join(ui, 'src'), (n) => /\.tsx?$/.test(n) && !/\.test\.tsx?$/.test(n)).map((f) =>
      withoutComments(readFileSync(f, 'utf8')),
    ),
  ],
  ['the local store’s catalogue', jsonStrings(drawnCatalogue())],
  // The glyph the local store gives a game the catalogue left without one.
  [
    'the local store’s own glyphs',
    [...withoutComments(readFileSync(join(repo, 'devstore', 'catalog.cpp'), 'utf8')).matchAll(/"([^"\\]*)"/g)].map((m) => m[1]),
  ],
];

describe.each([['--fb'], ['--fd']])('every glyph has a bundled face in the %s stack', (property) => {
  const families = stack(property);

  it.each(sources)('%s', (_what, texts) => {
    const shown = new Set(texts.flatMap((t) => [...shownIn(t)]));
    expect(shown.size).toBeGreaterThan(0);
    const missing = [...shown].flatMap((c) => {
      const lack = lacks(c, families);
      return lack ? [`${c} (${lack})`] : [];
    });
    expect(missing).toEqual([]);
  });
});

describe('the character maps the check reads', () => {
  const text = stack('--fb');
  it.each([
    // cluster, what it lacks
    ['A', null],
    ['č', null],
    ['🐧', null],
    ['✈', null],
    // The selected emoji is the box; the character alone is drawn.
    ['✈️', 'U+2708 U+FE0F'],
    [drawnGlyph('✈️'), null],
    // Unassigned: no face can have it.
    ['\u0378', 'U+378'],
    // A private-use character none of the faces maps.
    ['\ue000', 'U+E000'],
  ])('%s lacks %s', (cluster, lack) => {
    expect(lacks(cluster, text)).toBe(lack);
  });

  it('reads every face the style sheet bundles, each with characters of its own', () => {
    expect(new Set(faces.map((f) => f.family))).toEqual(
      new Set(['Chakra Petch', 'Inter', 'Noto Color Emoji', 'Quilmor Symbols', 'Quilmor Symbols 2', 'Quilmor Math']),
    );
    expect(faces.length).toBeGreaterThan(10);
    for (const f of faces) expect(f.cmap.size, relative(ui, f.file)).toBeGreaterThan(0);
  });
});

// The chrome's icons share one style: the monochrome symbol faces, in the colour of their
// text, never the colour emoji face (which would also load after the first paint).
describe('the chrome’s icons', () => {
  const symbols = ['Quilmor Symbols', 'Quilmor Symbols 2', 'Quilmor Math'];
  it.each(Object.entries(CHROME_GLYPHS))('%s %s comes from the symbol faces, first in the stack', (_name, glyph) => {
    const cp = glyph.codePointAt(0)!;
    // One character; one drawn as an emoji by default asks for text presentation, or the web view
    // loads a colour emoji file for it as well before the window's first paint.
    const asEmoji = /\p{Emoji_Presentation}/u.test(String.fromCodePoint(cp));
    expect([...glyph]).toEqual(asEmoji ? [String.fromCodePoint(cp), '\uFE0E'] : [String.fromCodePoint(cp)]);
    // The first family of the text stack that draws it is a symbol face.
    const first = stack('--fb').find((family) => drawing(cp, [family]).length > 0);
    expect(symbols).toContain(first);
  });
});

it('a cover draws the store’s selected emoji as the character alone', () => {
  const host = document.createElement('div');
  render(h(Cover, { game: { coverUrl: null, coverGradient: '', glyph: '✈️' } }), host);
  expect(host.querySelector('.glyph')?.textContent).toBe('✈');
  render(null, host);
});
