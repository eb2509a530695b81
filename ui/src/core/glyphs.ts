// The glyphs the interface draws: the window's own icons, and the emoji the store gives
// (cover glyphs, genre icons).

/**
 * A store-given emoji as the interface draws it: without the emoji presentation selector
 * (U+FE0F). The web view picks the face of a selected emoji ("✈️") when it lays the text out,
 * and when the face holding it has not loaded yet it settles on the missing-glyph box for
 * good; the character alone is drawn from our emoji face as soon as that loads. Our emoji
 * face is the only bundled face with these characters, so they stay in colour.
 */
export function drawnGlyph(text: string): string {
  return text.replace(/\uFE0F/g, '');
}

/**
 * Every icon of the window's chrome (sidebar, title bar, pills, buttons). One style: the
 * monochrome line symbols of the bundled Noto symbol faces, in the colour of their text. The
 * faces holding them are loaded before the first paint, so no box shows while the window starts.
 */
export const CHROME_GLYPHS = {
  store: '◈',
  library: '▦',
  friends: '☻',
  downloads: '⬇',
  settings: '⚙',
  search: '⌕',
  minimize: '─',
  maximize: '▢',
  close: '✕',
  // As text: the lightning sign is drawn as an emoji by default, and the web view would load a
  // colour emoji file of 300 KB for it (before the first paint of an offline start) only to
  // draw it from our symbol face anyway.
  offline: '⚡\uFE0E',
  play: '▶',
  resume: '⏵',
  pause: '⏸',
  cancel: '✕',
  install: '⬇',
  update: '⟳',
  running: '●',
} as const;

// The text faces' weights the chrome uses, with letters of both languages (Czech needs the
// latin-ext files too).
const TEXT_FACES = ['500 16px "Chakra Petch"', '700 16px "Chakra Petch"', '400 16px Inter', '600 16px Inter'];
const TEXT_SAMPLE = 'Aa ěščřžýáíéúůťďň';

/**
 * The faces of the chrome's icons and of its text; the start-up waits for them (all served from
 * memory) before it draws, so that the first frame is drawn with them: no box for an icon, no
 * text that changes face a moment later.
 */
export function loadChromeFaces(): Promise<unknown> {
  if (typeof document === 'undefined' || !document.fonts?.load) return Promise.resolve();
  // Asked before the document's style has been worked out, load() can find none of the sheet's
  // faces and settle at once (seen in about one start in five under Xvfb): the first frame was
  // then drawn while the faces loaded after all. Reading a computed style works the style out.
  void getComputedStyle(document.documentElement).fontFamily;
  const icons = Object.values(CHROME_GLYPHS).join('');
  // A face that will not load is no reason to stop the start-up: its characters are then drawn in
  // the system's fonts, which is all the user could be offered anyway.
  return Promise.all([
    document.fonts.load('16px "Quilmor Symbols", "Quilmor Symbols 2", "Quilmor Math"', icons),
    ...TEXT_FACES.map((font) => document.fonts.load(font, TEXT_SAMPLE)),
  ]).catch(() => {});
}
