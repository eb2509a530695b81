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
  }
  return (
    <span class={on ? 'ava on' : off ? 'ava off' : 'ava'} style={style} aria-hidden="true">
      {user.avatarUrl ? null : initials(user.displayName ?? '')}
    </span>
  );
}
