// Our own symbol faces (the "Quilmor …" families of src/fonts.css) name a few dozen characters
// each in their unicode-range, but the files they come from carry whole symbol blocks: 700 KB of
// WOFF2 that the web view would decompress and check before the window's first paint, which
// waits for these faces. The build cuts each file down to the characters its rule names, so the
// file and the rule cannot disagree. pyftsubset (Debian's fonttools) gives the same bytes for the
// same file and range.
import { execFileSync } from 'node:child_process';
import { renameSync } from 'node:fs';
import { join } from 'node:path';

/**
 * Cuts the file of every "Quilmor …" face of a built style sheet's text down to the characters of
 * its unicode-range, in place under dist. Other faces' files are left as they are.
 */
export function subsetOwnFaces(css, dist) {
  const rules = [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map((m) => m[1]);
  const fileOf = (body) => /url\(\s*["']?(?:\.\/)?([^"')]+\.woff2)["']?\s*\)/.exec(body)?.[1];
  for (const body of rules) {
    const family = /font-family:\s*["']?([^"';]+?)["']?\s*;/.exec(body)?.[1];
    if (!family?.startsWith('Quilmor ')) continue;
    const file = fileOf(body);
    const range = /unicode-range:\s*([^;}]+)/.exec(body)?.[1];
    if (!file || !range) throw new Error(`the face "${family}" needs a WOFF2 file and a unicode-range to be cut down`);
    // A file another rule draws from as well would lose that rule's characters.
    if (rules.filter((other) => fileOf(other) === file).length > 1) {
      throw new Error(`the face "${family}" shares ${file} with another rule; give it a file of its own`);
    }
    const path = join(dist, file);
    // pyftsubset cannot write over the file it reads.
    const cut = `${path}.cut`;
    try {
      // Every layout feature and name record (the licence among them) is kept: only characters go.
      execFileSync(
        'pyftsubset',
        [path, `--unicodes=${range.replace(/\s+/g, '')}`, '--flavor=woff2', '--layout-features=*', '--name-IDs=*',
          '--name-languages=*', `--output-file=${cut}`],
        { stdio: ['ignore', 'ignore', 'pipe'] },
      );
    } catch (e) {
      const why = e.code === 'ENOENT'
        ? 'pyftsubset is not installed (Debian packages fonttools and python3-brotli; ./dev setup installs them)'
        : String(e.stderr ?? e.message).trim();
      throw new Error(`cannot cut ${file} down to the characters of "${family}": ${why}`);
    }
    renameSync(cut, path);
  }
}
