import { formatDate, formatPercent, t } from '../../core/i18n';
import type { Achievement } from '../../core/types';

export function AchievementTile({ a }: { a: Achievement }) {
  const unlocked = !!a.unlockedAt;
  return (
    <div class={unlocked ? 'ach on' : 'ach'} data-testid="ach" data-unlocked={unlocked ? '1' : '0'}>
      <div class="achic" aria-hidden="true">
        {a.iconUrl ? <img src={a.iconUrl} alt="" loading="lazy" /> : a.hidden && !unlocked ? '?' : '🏆'}
      </div>
      <div class="achtx">
        <b>{a.name}</b>
        <div class="muted small">{a.description}</div>
        <div class="pct">
          <i style={{ width: `${Math.max(0, Math.min(100, a.globalPct))}%` }} />
          <span class="small muted">
            {formatPercent(a.globalPct)} {t('ofPlayers')} · {a.points} {t('points')}
            {unlocked ? (
              <>
                {' · '}
                <span class="achdate">✓ {formatDate(a.unlockedAt)}</span>
              </>
            ) : null}
          </span>
        </div>
      </div>
    </div>
  );
}
