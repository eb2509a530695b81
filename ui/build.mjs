// Builds the interface document into dist/: index.html, one script module, one style sheet,
// the font files the style sheet names, and the two images. The C++ build embeds every file
// under dist/, so the folder is emptied first and nothing but the build's output lands there.
// Same sources, same bytes: no time stamps, no random names, nothing fetched.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { subsetOwnFaces } from './fontSubset.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, 'dist');

// The font packages name a WOFF file after each WOFF2 one for browsers without WOFF2. The web
// view reads WOFF2, so the fallbacks would only make the executable larger (by 15 MB for the
// emoji face alone): they are left out of the style sheet and so never reach dist/.
// The emoji face is the only one with its characters on a machine without an emoji font: while
// one of its files loads, "swap" would draw the missing-glyph box in its place, "block" draws
// nothing for the moment the file (served from memory) takes.
const woff2Only = {
  name: 'woff2-only',
  setup(b) {
    b.onLoad({ filter: /[\\/]@fontsource[\\/].*\.css$/ }, (args) => {
      let css = readFileSync(args.path, 'utf8').replace(/,\s*url\([^)]*\.woff\)\s*format\(['"]woff['"]\)/g, '');
      if (/noto-color-emoji/.test(args.path)) css = css.replace(/font-display:\s*swap/g, 'font-display: block');
      return { contents: css, loader: 'css' };
    });
  },
};

rmSync(dist, { recursive: true, force: true });
mkdirSync(dist, { recursive: true });

// What both builds share.
const common = {
  absWorkingDir: here,
  outdir: dist,
  entryNames: '[name]',
  bundle: true,
  // WebKitGTK 2.40 and later: everything ES2022 is native there.
  target: ['es2022', 'safari16'],
  minify: true,
  legalComments: 'none',
  logLevel: 'warning',
};

await build({
  ...common,
  entryPoints: { app: 'src/main.tsx', style: 'src/style.css' },
  assetNames: 'fonts/[name]',
  format: 'esm',
  jsx: 'automatic',
  jsxImportSource: 'preact',
  loader: { '.woff2': 'file' },
  plugins: [woff2Only],
  define: { 'process.env.NODE_ENV': '"production"' },
});

// The head's script runs before the document is parsed, so it is a classic script, not a module.
await build({ ...common, entryPoints: { faces: 'src/faces.ts' }, format: 'iife' });

// Our symbol faces' files, cut down to the characters their rules name (see fontSubset.mjs).
subsetOwnFaces(readFileSync(join(dist, 'style.css'), 'utf8'), dist);

copyFileSync(join(here, 'index.html'), join(dist, 'index.html'));
// The application icon has one source, shared with the desktop icon files in icons/.
copyFileSync(join(here, '..', 'icons', 'icon.svg'), join(dist, 'icon.svg'));
copyFileSync(join(here, 'assets', 'logo.svg'), join(dist, 'logo.svg'));
