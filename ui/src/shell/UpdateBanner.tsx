import { appUpdateInstalling } from '../core/appUpdate';
import { t } from '../core/i18n';
import { appUpdate } from '../core/state';

/** The offer of a newer launcher, pinned to the top of the main area above every page. */
export function UpdateBanner() {
  const offer = appUpdate.value;
  if (!offer) return null;
  const installing = appUpdateInstalling.value;
  return (
    <div class="updbanner" data-testid="app-update" role="status">
      <span class="grow">
        ✨ {t('updateReady')} · v{offer.version}
      </span>
      <button
        type="button"
        class="btn sm primary"
        disabled={installing}
        aria-busy={installing}
        onClick={() => offer.install()}
      >
        {installing ? <span class="spin" aria-hidden="true" /> : null}
        {t('restart')}
      </button>
      {/* Hiding the banner would not stop a download that has begun. */}
      <button type="button" class="btn sm ghost" disabled={installing} onClick={() => (appUpdate.value = null)}>
        {t('later')}
      </button>
    </div>
  );
}
