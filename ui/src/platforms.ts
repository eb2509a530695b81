/** Glyphs of the store's platform codes; "MAC" has none. */
export const platformGlyphs: Record<string, string> = {
  WEB: '▶',
  WINDOWS: '⊞',
  MAC: '',
  LINUX: '🐧',
};
