import { t } from '../core/i18n';
import { toastList } from '../core/state';
import type { Toast } from '../core/types';

const STATUS_MARK = { ok: '✓', err: '!', info: '•' } as const;

function ToastIcon({ toast }: { toast: Toast }) {
  if (toast.kind === 'ach') {
    return toast.icon ? (
      <div class="tic" aria-hidden="true" style={{ backgroundImage: `url(${JSON.stringify(toast.icon)})` }} />
    ) : (
      <div class="tic" aria-hidden="true">
        🏆
      </div>
    );
  }
  return (
    <div class="tic2" aria-hidden="true">
      {STATUS_MARK[toast.kind]}
    </div>
  );
}

/** Announced politely, so that a screen reader finishes what it was saying first. */
export function ToastStack() {
  return (
    <div class="toasts" role="status" aria-live="polite">
      {toastList.value.map((toast) => (
        <div key={toast.id} class={`toast ${toast.kind}`} data-testid={`toast-${toast.kind}`}>
          <ToastIcon toast={toast} />
          <div class="ttx">
            {toast.kind === 'ach' ? <div class="small muted">{t('unlocked')}</div> : null}
            <b>{toast.title}</b>
            {toast.body ? <div class="small">{toast.body}</div> : null}
          </div>
          {toast.action ? (
            <button type="button" class="btn sm ghost" onClick={toast.action.run}>
              {toast.action.label}
            </button>
          ) : null}
        </div>
      ))}
    </div>
  );
}
