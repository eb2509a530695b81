// Values compiled into the interface.

/** The store's public web domain, as people type it; named in a few texts and link labels. */
export const STORE_WEB_DOMAIN = 'quilmor.gg';
/** Glyphs of the store's platform codes; "MAC" has none. */
export const platformGlyphs: Record<string, string> = {
  WEB: '▶',
  WINDOWS: '⊞',
  MAC: '',
  LINUX: '🐧',
};
