// Reads the faces the style sheet bundles, the way the web view does: every @font-face rule
// reachable from a style sheet through @import, with its family, its unicode-range and the
// characters its file really maps (the font's own cmap table). For the glyph coverage test.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, resolve } from 'node:path';
import { brotliDecompressSync } from 'node:zlib';

export type Face = {
  family: string;
  file: string;
  ranges: [number, number][];
  /** The characters mapped to a glyph. */
  cmap: Set<number>;
};

const require_ = createRequire(import.meta.url);

/** Resolves an @import or url() the way esbuild does for the interface's build. */
function resolveRef(ref: string, from: string): string {
  if (ref.startsWith('.')) return resolve(dirname(from), ref);
  return require_.resolve(ref, { paths: [dirname(from)] });
}

function parseRanges(text: string | undefined): [number, number][] {
  // A face without unicode-range is used for every character.
  if (!text) return [[0, 0x10ffff]];
  return text.split(',').map((part) => {
    const p = part.trim().replace(/^U\+/i, '');
    if (p.includes('-')) {
      const [a, b] = p.split('-');
      return [parseInt(a, 16), parseInt(b, 16)];
    }
    if (p.includes('?')) return [parseInt(p.replace(/\?/g, '0'), 16), parseInt(p.replace(/\?/g, 'f'), 16)];
    const n = parseInt(p, 16);
    return [n, n];
  });
}

/** Every face a style sheet declares, its imports' faces included, in the sheet's order. */
export function facesOf(sheet: string): Face[] {
  const css = readFileSync(sheet, 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
  const faces: Face[] = [];
  for (const m of css.matchAll(/@import\s+(?:url\()?["']([^"']+)["']/g)) faces.push(...facesOf(resolveRef(m[1], sheet)));
  for (const m of css.matchAll(/@font-face\s*{([^}]*)}/g)) {
    const body = m[1];
    const family = /font-family:\s*["']?([^"';]+?)["']?\s*;/.exec(body)?.[1];
    const woff2 = /url\(\s*["']?([^"')]+\.woff2)["']?\s*\)/.exec(body)?.[1];
    if (!family || !woff2) throw new Error(`${sheet}: a @font-face without a family or a WOFF2 file`);
    const file = resolveRef(woff2, sheet);
    const range = /unicode-range:\s*([^;]+);?/.exec(body)?.[1];
    faces.push({ family, file, ranges: parseRanges(range), cmap: cmapOf(readFileSync(file)) });
  }
  return faces;
}

export function inRanges(face: Face, cp: number): boolean {
  return face.ranges.some(([a, b]) => cp >= a && cp <= b);
}

// ---- WOFF2 and the cmap table ------------------------------------------------------------

const KNOWN_TAGS = [
  'cmap', 'head', 'hhea', 'hmtx', 'maxp', 'name', 'OS/2', 'post', 'cvt ', 'fpgm', 'glyf', 'loca', 'prep', 'CFF ',
  'VORG', 'EBDT', 'EBLC', 'gasp', 'hdmx', 'kern', 'LTSH', 'PCLT', 'VDMX', 'vhea', 'vmtx', 'BASE', 'GDEF', 'GPOS',
  'GSUB', 'EBSC', 'JSTF', 'MATH', 'CBDT', 'CBLC', 'COLR', 'CPAL', 'SVG ', 'sbix', 'acnt', 'avar', 'bdat', 'bloc',
  'bsln', 'cvar', 'fdsc', 'feat', 'fmtx', 'fvar', 'gvar', 'hsty', 'just', 'lcar', 'mort', 'morx', 'opbd', 'prop',
  'trak', 'Zapf', 'Silf', 'Glat', 'Gloc', 'Feat', 'Sill',
];

/** The cmap table of a WOFF2 file. Its tables sit one after another, unpadded, in one Brotli stream. */
function woff2Cmap(buf: Buffer): Buffer {
  if (buf.readUInt32BE(0) !== 0x774f4632) throw new Error('not a WOFF2 file');
  const numTables = buf.readUInt16BE(12);
  const compressedLength = buf.readUInt32BE(20);
  let pos = 48;
  const base128 = (): number => {
    let n = 0;
    for (let i = 0; i < 5; i++) {
      const b = buf[pos++];
      n = n * 128 + (b & 0x7f);
      if (!(b & 0x80)) return n;
    }
    throw new Error('bad UIntBase128');
  };
  let offset = 0;
  let cmap: { offset: number; length: number } | null = null;
  for (let i = 0; i < numTables; i++) {
    const flags = buf[pos++];
    let tag = KNOWN_TAGS[flags & 0x3f];
    if ((flags & 0x3f) === 0x3f) {
      tag = buf.toString('latin1', pos, pos + 4);
      pos += 4;
    }
    const version = flags >> 6;
    const origLength = base128();
    // glyf and loca are transformed unless their version says not; other tables only when it says so.
    const transformed = tag === 'glyf' || tag === 'loca' ? version === 0 : version !== 0;
    const length = transformed ? base128() : origLength;
    if (tag === 'cmap') cmap = { offset, length };
    offset += length;
  }
  if (!cmap) throw new Error('no cmap table');
  const data = brotliDecompressSync(buf.subarray(pos, pos + compressedLength));
  return data.subarray(cmap.offset, cmap.offset + cmap.length);
}

/** The characters a font maps to a glyph other than .notdef (formats 4 and 12). */
export function cmapOf(font: Buffer): Set<number> {
  const t = woff2Cmap(font);
  const out = new Set<number>();
  const count = t.readUInt16BE(2);
  const seen = new Set<number>();
  for (let i = 0; i < count; i++) {
    const sub = t.readUInt32BE(4 + i * 8 + 4);
    if (seen.has(sub)) continue;
    seen.add(sub);
    const format = t.readUInt16BE(sub);
    if (format === 4) {
      const segX2 = t.readUInt16BE(sub + 6);
      const ends = sub + 14;
      const starts = ends + segX2 + 2;
      const deltas = starts + segX2;
      const rangeOffsets = deltas + segX2;
      for (let s = 0; s < segX2 / 2; s++) {
        const end = t.readUInt16BE(ends + s * 2);
        const start = t.readUInt16BE(starts + s * 2);
        const delta = t.readInt16BE(deltas + s * 2);
        const ro = t.readUInt16BE(rangeOffsets + s * 2);
        for (let c = start; c <= end && c !== 0xffff; c++) {
          let glyph: number;
          if (ro === 0) glyph = (c + delta) & 0xffff;
          else {
            const at = rangeOffsets + s * 2 + ro + (c - start) * 2;
            glyph = t.readUInt16BE(at);
            if (glyph !== 0) glyph = (glyph + delta) & 0xffff;
          }
          if (glyph !== 0) out.add(c);
        }
      }
    } else if (format === 12) {
      const groups = t.readUInt32BE(sub + 12);
      for (let g = 0; g < groups; g++) {
        const at = sub + 16 + g * 12;
        const start = t.readUInt32BE(at);
        const end = t.readUInt32BE(at + 4);
        const glyph = t.readUInt32BE(at + 8);
        for (let c = start; c <= end; c++) if (glyph + (c - start) !== 0) out.add(c);
      }
    }
  }
  return out;
}
