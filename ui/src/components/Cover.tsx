import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { drawnGlyph } from '../core/glyphs';
import type { GameLook } from '../core/types';

type Props = {
  game: Pick<GameLook, 'coverUrl' | 'coverGradient' | 'glyph'>;
  size?: 'sm' | 'md' | 'lg';
  children?: ComponentChildren;
};

/** The gradient and glyph paint at once; a cover image fades in over them once it has loaded. */
export function Cover({ game, size = 'md', children }: Props) {
  // The address that has loaded, not a flag: a cover that changes to another image starts
  // transparent again and fades in like the first one did.
  const [loaded, setLoaded] = useState<string | null>(null);
  const url = game.coverUrl ?? null;
  return (
    <div class={`cover ${size}`} style={{ background: game.coverGradient || undefined }}>
      {game.coverUrl ? (
        <img
          key={game.coverUrl}
          src={game.coverUrl}
          alt=""
          loading="lazy"
          decoding="async"
          class={loaded === url ? 'in' : undefined}
          onLoad={() => setLoaded(url)}
        />
      ) : (
        <span class="glyph" aria-hidden="true">
          {drawnGlyph(game.glyph ?? '')}
        </span>
      )}
      {children}
    </div>
  );
}

/** A CSS url() for any address: quoted, so that spaces and parentheses cannot end it early. */
export function cssUrl(url: string): string {
  return `url(${JSON.stringify(url)})`;
}
