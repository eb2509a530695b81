import { openFolder, openUrl } from '../../core/commands';
import { STORE_WEB_DOMAIN } from '../../core/config';
import { formatBytes, t } from '../../core/i18n';
import { fileChecks, jobUnderWay, progressBySlug, runningSlugs, toastError, verifyGame } from '../../core/state';
import type { GameDetail, Installed } from '../../core/types';
import { CheckResult } from './FileCheck';

/** The installed copy: where it is, and the jobs on its files (open, verify and repair, uninstall). */
function InstalledPanel({ installed, onUninstall }: { installed: Installed; onUninstall: () => void }) {
  const slug = installed.slug;
  const windowsGame = installed.platform === 'WINDOWS';
  const check = fileChecks.value.get(slug);
  const running = runningSlugs.value.has(slug);
  const checking = jobUnderWay(progressBySlug.value.get(slug)) || check?.step === 'verifying' || check?.step === 'repairing';
  return (
    <div class="card" data-testid="installed-panel">
      <h3>
        ✓ {t('installed')}{' '}
        <span class={windowsGame ? 'chip cyan' : 'chip'} data-testid="installed-platform">
          {t(windowsGame ? 'buildWindows' : 'buildLinux')}
        </span>
      </h3>
      <p class="muted small">
        {formatBytes(installed.sizeBytes)} {t('installedSize')} · v{installed.version}
      </p>
      <p class="mono small" title={installed.dir}>
        {installed.exe || '—'}
      </p>
      <div class="btnrow">
        <button type="button" class="btn sm ghost" onClick={() => void openFolder(slug).catch(toastError)}>
          📁 {t('openFolder')}
        </button>
        <button
          type="button"
          class="btn sm ghost"
          data-testid="verify"
          disabled={running || checking}
          onClick={() => void verifyGame(slug)}
        >
          <span aria-hidden="true">🔍</span> {t('verifyFiles')}
        </button>
        <button type="button" class="btn sm ghost danger" data-testid="uninstall" disabled={running} onClick={onUninstall}>
          🗑 {t('uninstall')}
        </button>
      </div>
      <div class="filecheck" role="status" data-testid="file-check">
        {check ? <CheckResult slug={slug} check={check} disabled={running || checking} /> : null}
      </div>
      {check?.step === 'failed' ? (
        <p class="err small" role="alert" data-testid="file-check-error">
          {check.message}
        </p>
      ) : null}
    </div>
  );
}

/** The column beside the page's body: the installed copy, the tags, and the game's page on the web. */
export function SidePanel(props: { detail: GameDetail; installed: Installed | undefined; onUninstall: () => void }) {
  const { detail, installed, onUninstall } = props;
  return (
    <aside class="gside">
      {installed ? <InstalledPanel installed={installed} onUninstall={onUninstall} /> : null}
      {detail.tags?.length ? (
        <div class="card">
          <div class="chips wrap">
            {detail.tags.map((tag) => (
              <span key={tag} class="chip">
                {tag}
              </span>
            ))}
          </div>
        </div>
      ) : null}
      {detail.url ? (
        <button type="button" class="btn sm ghost block" onClick={() => void openUrl(detail.url!).catch(toastError)}>
          {STORE_WEB_DOMAIN} ↗
        </button>
      ) : null}
    </aside>
  );
}
