import { formatDate, formatPercent, t } from '../../core/i18n';
import type { Achievement } from '../../core/types';

function AchievementTile({ a }: { a: Achievement }) {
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

export function unlockedCount(achievements: Achievement[]): number {
  return achievements.filter((a) => a.unlockedAt).length;
}

/** The game's achievements; signed in, with how many of them are the player's. */
export function Achievements({ achievements, signed }: { achievements: Achievement[]; signed: boolean }) {
  const unlocked = unlockedCount(achievements);
  const totalPoints = achievements.reduce((sum, a) => sum + (a.points || 0), 0);
  return (
    <div class="card" data-testid="achievements">
      <h3>
        🏆 {t('achievements')}{' '}
        <span class="small muted">
          {signed ? `${unlocked}/${achievements.length} · ` : ''}
          {totalPoints} {t('points')}
        </span>
      </h3>
      {signed ? (
        <div class="achprog">
          <i style={{ width: `${(unlocked / achievements.length) * 100}%` }} />
        </div>
      ) : null}
      <div class="achgrid">
        {achievements.map((a) => (
          <AchievementTile key={a.id} a={a} />
        ))}
      </div>
    </div>
  );
}
