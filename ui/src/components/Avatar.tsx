import { isOffline } from '../core/state';
import type { User } from '../core/types';

export function initials(displayName: string): string {
  return displayName
    .split(/\s+/)
    .filter(Boolean)
    .map((part) => [...part][0])
    .slice(0, 2)
    .join('')
    .toUpperCase();
}

/** The dark text colour: the window's own background, so dark initials sit in its palette. */
export const DARK_INITIALS = '#0b0b14';
export const LIGHT_INITIALS = '#ffffff';

type Rgb = [number, number, number];

/** A CSS colour in #rgb, #rrggbb (alpha ignored) or rgb()/rgba() form; null for anything else. */
export function parseColour(css: string): Rgb | null {
  const text = css.trim().toLowerCase();
  let m = /^#([0-9a-f]{3,4})$/.exec(text);
  if (m) return [0, 1, 2].map((i) => parseInt(m![1][i] + m![1][i], 16)) as Rgb;
  m = /^#([0-9a-f]{6})([0-9a-f]{2})?$/.exec(text);
  if (m) return [0, 2, 4].map((i) => parseInt(m![1].slice(i, i + 2), 16)) as Rgb;
  m = /^rgba?\(\s*(\d+(?:\.\d+)?)[\s,]+(\d+(?:\.\d+)?)[\s,]+(\d+(?:\.\d+)?)/.exec(text);
  if (m) return [Number(m[1]), Number(m[2]), Number(m[3])].map((v) => Math.min(255, v)) as Rgb;
  return null;
}

/** Relative luminance as WCAG 2 defines it. */
export function luminance([r, g, b]: Rgb): number {
  const lin = (v: number) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrastRatio(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/**
 * Initials in white or in the dark background colour, whichever stands out more from the
 * avatar's colour: white on lime or pale lilac is unreadable. A colour we cannot read keeps white,
 * which the default dark panel behind it suits.
 */
export function initialsColour(background: string | undefined): string {
  const bg = background ? parseColour(background) : null;
  if (!bg) return LIGHT_INITIALS;
  const light = contrastRatio(bg, parseColour(LIGHT_INITIALS)!);
  const dark = contrastRatio(bg, parseColour(DARK_INITIALS)!);
  return dark > light ? DARK_INITIALS : LIGHT_INITIALS;
}

/**
 * `online` overrides the user's own flag: true shows the lime presence dot, false a grey one (the
 * launcher cannot reach the store, so nobody's presence is known), left out the user's flag.
 */
export function Avatar({ user, size = 32, online }: { user: User; size?: number; online?: boolean }) {
  // Cut off from the store, nobody's presence is known: every dot goes grey, none says online.
  const stale = isOffline.value;
  const on = online ?? (!stale && !!user.online);
  const off = online === false || (online === undefined && stale);
  const style: Record<string, string> = {
    width: `${size}px`,
    height: `${size}px`,
    fontSize: `${size * 0.38}px`,
  };
  if (user.avatarUrl) {
    style.background = `center / cover no-repeat url(${JSON.stringify(user.avatarUrl)})`;
  } else if (user.avatarColor) {
    style.background = user.avatarColor;
    style.color = initialsColour(user.avatarColor);
  }
  return (
    <span class={on ? 'ava on' : off ? 'ava off' : 'ava'} style={style} aria-hidden="true">
      {user.avatarUrl ? null : initials(user.displayName ?? '')}
    </span>
  );
}
