import { Cover } from './Cover';
import { genreName, t } from '../core/i18n';
import { platformGlyphs } from '../core/config';
import { gameRoute } from '../core/router';
import { installedBySlug, runningSlugs } from '../core/state';
import type { GameSummary } from '../core/types';

export function GameCard({ game, subtitle }: { game: GameSummary; subtitle?: string }) {
  const running = runningSlugs.value.has(game.slug);
  const installed = installedBySlug.value.has(game.slug);
  let badge = null;
  if (running) badge = <span class="pill lime">● {t('running')}</span>;
  else if (installed) badge = <span class="pill">✓ {t('installed')}</span>;
  else if (game.gameOfWeek) badge = <span class="pill pink">★ {t('gotw')}</span>;
  return (
    <a class="gcard" href={`#${gameRoute(game.slug)}`} data-testid="game-card" data-slug={game.slug}>
      <Cover game={game}>{badge}</Cover>
      <div class="gmeta">
        <b>{game.title}</b>
        <span class="muted small">
          {subtitle ?? `${genreName(game.genre)} · ${game.free ? t('free') : game.price}`}
        </span>
        <span class="plats">
          {(game.platforms ?? []).map((code) => (
            <span key={code} title={code}>
              {code in platformGlyphs ? platformGlyphs[code] : code}
            </span>
          ))}
        </span>
      </div>
    </a>
  );
}
