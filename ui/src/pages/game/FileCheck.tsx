import { t, tn, type Key } from '../../core/i18n';
import { repairGame, type FileCheck } from '../../core/state';
import type { Damage, VerifyReport } from '../../core/types';

const DAMAGE_TEXT: Record<Damage, Key> = {
  missing: 'damageMissing',
  content: 'damageContent',
  size: 'damageSize',
  kind: 'damageKind',
  mode: 'damageMode',
};

/** Enough paths to see what broke; the rest is a count, so that a wrecked folder cannot fill the page. */
const DAMAGE_SHOWN = 10;

function DamageReport({ slug, report, disabled }: { slug: string; report: VerifyReport; disabled: boolean }) {
  const shown = report.damaged.slice(0, DAMAGE_SHOWN);
  const more = report.damaged.length - shown.length;
  return (
    <>
      <p class="err small" data-testid="damaged-count">
        {tn('filesDamaged', report.damaged.length)}
      </p>
      <ul class="damaged" data-testid="damaged">
        {shown.map((d) => {
          const reason = DAMAGE_TEXT[d.problem] as Key | undefined;
          return (
            <li key={d.path}>
              <span class="mono" title={d.path}>
                {d.path}
              </span>
              <span class="muted small">{reason ? t(reason) : d.problem}</span>
            </li>
          );
        })}
        {more > 0 ? <li class="muted small">{tn('moreFiles', more)}</li> : null}
      </ul>
      <button
        type="button"
        class="btn sm primary"
        data-testid="repair"
        disabled={disabled}
        onClick={() => void repairGame(slug)}
      >
        <span aria-hidden="true">🔧</span> {t('repair')}
      </button>
    </>
  );
}

/** What the newest check of the files found, inside the installed panel's live region. */
export function CheckResult({ slug, check, disabled }: { slug: string; check: FileCheck; disabled: boolean }) {
  switch (check.step) {
    case 'verified':
      return check.report.damaged.length ? (
        <DamageReport slug={slug} report={check.report} disabled={disabled} />
      ) : (
        <p class="lime small" data-testid="check-summary">
          {tn('filesIntact', check.report.files)}
        </p>
      );
    case 'repaired':
      return (
        <p class="lime small" data-testid="check-summary">
          {tn('filesRepaired', check.repaired)}
        </p>
      );
    case 'update':
      return (
        <p class="small" data-testid="check-summary">
          {t('repairNeedsUpdate', { v: check.version })}
        </p>
      );
    case 'failed':
      // The failure itself is the alert beside this region; a failed repair can be tried again.
      return check.report?.damaged.length ? (
        <DamageReport slug={slug} report={check.report} disabled={disabled} />
      ) : null;
    default:
      // Under way: the action button's bar shows how far.
      return null;
  }
}
