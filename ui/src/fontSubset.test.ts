// The build's cut of our own symbol faces: a real font file through the real pyftsubset.
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { subsetOwnFaces } from '../fontSubset.mjs';
import { cmapOf } from './test/fontFaces';

const require_ = createRequire(import.meta.url);
// The smallest of the symbol files (58 KB): pyftsubset's time grows with the file.
const symbols = require_.resolve('@fontsource/noto-sans-symbols/files/noto-sans-symbols-symbols-400-normal.woff2');
const inter = require_.resolve('@fontsource/inter/files/inter-latin-400-normal.woff2');

let dist = '';
afterEach(() => rmSync(dist, { recursive: true, force: true }));

/** A built document's folder holding the two real files under fonts/. */
function distWithFonts(): string {
  dist = mkdtempSync(join(tmpdir(), 'quilmor-subset-'));
  mkdirSync(join(dist, 'fonts'));
  copyFileSync(symbols, join(dist, 'fonts', 'sym.woff2'));
  copyFileSync(inter, join(dist, 'fonts', 'inter.woff2'));
  return dist;
}

const face = (family: string, file: string, range?: string) =>
  `@font-face{font-family:"${family}";font-display:block;src:url("./fonts/${file}") format("woff2")${range ? `;unicode-range:${range}` : ''}}`;

describe('subsetOwnFaces', () => {
  it('keeps exactly the characters of the rule in our face, and leaves other faces alone', () => {
    const d = distWithFonts();
    // A range as the built style sheet writes it: several parts, one a single character.
    subsetOwnFaces(face('Quilmor Symbols', 'sym.woff2', 'U+2190-2199,U+263B, U+2699') + face('Inter', 'inter.woff2'), d);

    const inRange = (cp: number) => (cp >= 0x2190 && cp <= 0x2199) || cp === 0x263b || cp === 0x2699;
    const full = cmapOf(readFileSync(symbols));
    const cut = cmapOf(readFileSync(join(d, 'fonts', 'sym.woff2')));
    expect([...cut].sort()).toEqual([...full].filter(inRange).sort());
    expect(cut.has(0x2699)).toBe(true);
    expect(statSync(join(d, 'fonts', 'sym.woff2')).size).toBeLessThan(statSync(symbols).size / 10);
    expect(readFileSync(join(d, 'fonts', 'inter.woff2')).equals(readFileSync(inter))).toBe(true);
  });

  it.each([
    { name: 'a face of ours without a range', css: face('Quilmor Symbols', 'sym.woff2'), error: /"Quilmor Symbols" needs .* unicode-range/ },
    {
      name: 'a file of ours another rule draws from',
      css: face('Quilmor Symbols', 'sym.woff2', 'U+2190-2199') + face('Other', 'sym.woff2'),
      error: /shares fonts\/sym\.woff2 with another rule/,
    },
  ])('refuses $name and leaves the file whole', ({ css, error }) => {
    const d = distWithFonts();
    expect(() => subsetOwnFaces(css, d)).toThrow(error);
    expect(readFileSync(join(d, 'fonts', 'sym.woff2')).equals(readFileSync(symbols))).toBe(true);
  });
});
