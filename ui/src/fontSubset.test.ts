// The build's cut of our own symbol faces: a real font file through the real pyftsubset.
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { subsetOwnFaces } from '../fontSubset.mjs';
import { cmapOf } from './test/fontFaces';

const require_ = createRequire(import.meta.url);
const symbols2 = require_.resolve('@fontsource/noto-sans-symbols-2/files/noto-sans-symbols-2-symbols-400-normal.woff2');
const inter = require_.resolve('@fontsource/inter/files/inter-latin-400-normal.woff2');

let dist = '';
afterEach(() => rmSync(dist, { recursive: true, force: true }));

/** A built document's folder holding the two real files under fonts/. */
function distWithFonts(): string {
  dist = mkdtempSync(join(tmpdir(), 'quilmor-subset-'));
  mkdirSync(join(dist, 'fonts'));
  copyFileSync(symbols2, join(dist, 'fonts', 'sym2.woff2'));
  copyFileSync(inter, join(dist, 'fonts', 'inter.woff2'));
  return dist;
}

const face = (family: string, file: string, range?: string) =>
  `@font-face{font-family:"${family}";font-display:block;src:url("./fonts/${file}") format("woff2")${range ? `;unicode-range:${range}` : ''}}`;

describe('subsetOwnFaces', () => {
  it('keeps exactly the characters of the rule in our face, and leaves other faces alone', () => {
    const d = distWithFonts();
    // A range as the built style sheet writes it: several parts, one a single character.
    subsetOwnFaces(face('Quilmor Symbols 2', 'sym2.woff2', 'U+25A0-25FF,U+26A1, U+2B07') + face('Inter', 'inter.woff2'), d);

    const inRange = (cp: number) => (cp >= 0x25a0 && cp <= 0x25ff) || cp === 0x26a1 || cp === 0x2b07;
    const full = cmapOf(readFileSync(symbols2));
    const cut = cmapOf(readFileSync(join(d, 'fonts', 'sym2.woff2')));
    expect([...cut].sort()).toEqual([...full].filter(inRange).sort());
    expect(cut.has(0x26a1)).toBe(true);
    expect(statSync(join(d, 'fonts', 'sym2.woff2')).size).toBeLessThan(statSync(symbols2).size / 10);
    expect(readFileSync(join(d, 'fonts', 'inter.woff2')).equals(readFileSync(inter))).toBe(true);
  });

  it.each([
    { name: 'a face of ours without a range', css: face('Quilmor Symbols 2', 'sym2.woff2'), error: /"Quilmor Symbols 2" needs .* unicode-range/ },
    {
      name: 'a file of ours another rule draws from',
      css: face('Quilmor Symbols 2', 'sym2.woff2', 'U+25A0-25FF') + face('Other', 'sym2.woff2'),
      error: /shares fonts\/sym2\.woff2 with another rule/,
    },
  ])('refuses $name and leaves the file whole', ({ css, error }) => {
    const d = distWithFonts();
    expect(() => subsetOwnFaces(css, d)).toThrow(error);
    expect(readFileSync(join(d, 'fonts', 'sym2.woff2')).equals(readFileSync(symbols2))).toBe(true);
  });
});
