import { EmptyState } from '../../components/EmptyState';
import { CHROME_GLYPHS } from '../../core/glyphs';
import { t } from '../../core/i18n';
import { goBack } from '../../core/state';

/**
 * Why the detail did not come: the store has no such game (404), the service was out of reach,
 * or something else went wrong. Only the first is final; the others offer a retry.
 */
export type Failure = 'missing' | 'offline' | 'error';

export function failureOf(status: number, offline: boolean): Failure {
  if (offline) return 'offline';
  return status === 404 ? 'missing' : 'error';
}

export function Unavailable({ failure, onRetry }: { failure: Failure; onRetry: () => void }) {
  if (failure === 'missing') {
    return <EmptyState icon="🛸" title={t('noResults')} cta={{ label: t('store'), route: '/store' }} />;
  }
  return (
    <EmptyState
      icon={failure === 'offline' ? CHROME_GLYPHS.offline : '⚠'}
      title={t('gameLoadFailed')}
      lead={t(failure === 'offline' ? 'gameOfflineLead' : 'storeDownLead')}
    >
      <div class="btnrow">
        <button type="button" class="btn primary" data-testid="retry" onClick={onRetry}>
          {t('retry')}
        </button>
        <button type="button" class="btn ghost" onClick={goBack}>
          {t('goBack')}
        </button>
      </div>
    </EmptyState>
  );
}
