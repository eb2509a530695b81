// One control for a game's whole install state. It keeps no state of its own: it redraws from
// the installed, progress, running, paused and update maps.
import * as commands from '../core/commands';
import { formatBytes, formatPercent, t } from '../core/i18n';
import {
  cancelInstall,
  fileJobOf,
  gameUpdates,
  installedBySlug,
  launchGame,
  pausedBytes,
  pauseInstall,
  platformInfo,
  progressBySlug,
  runningSlugs,
  startInstall,
  toastError,
  stopGame,
  winePreparing,
  wineRunner,
} from '../core/state';
import type { Build, GameLook, Phase, Progress } from '../core/types';

const STOPPED: Phase[] = ['done', 'verified', 'repaired', 'error', 'cancelled', 'paused'];

/** The text key of each phase a job names; a failure shows its message instead. */
export const PHASE_TEXT = {
  queued: 'queued',
  downloading: 'downloading',
  verifying: 'verifying',
  extracting: 'extracting',
  repairing: 'repairing',
  paused: 'paused',
  verified: 'verified',
  repaired: 'repaired',
} as const;

/**
 * Whether the bar fills with the job's bytes: checking every file of a large game, or fetching
 * its damaged files, takes long enough to want to see how far it is. An install's check of its
 * download stays a full bar, as before: it is short, and what it hashes is already counted.
 */
export function countsBytes(p: Progress): boolean {
  if (!(p.total > 0)) return false;
  return p.phase === 'repairing' || (p.phase === 'verifying' && fileJobOf(p.slug) !== null);
}

export function buildForThisMachine(builds: Build[] | undefined, platform: string): Build | undefined {
  return builds?.find((b) => b.platform === platform);
}

/** The Windows build a machine without a build of its own could run with Wine. */
export function windowsOnlyBuild(builds: Build[] | undefined, platform: string): Build | undefined {
  if (platform === 'WINDOWS' || buildForThisMachine(builds, platform)) return undefined;
  return buildForThisMachine(builds, 'WINDOWS');
}

/** Whether the game can be played here: a build of ours, or a Windows build and a runner for it. */
export function playableHere(builds: Build[] | undefined, platform: string): boolean {
  return !!buildForThisMachine(builds, platform) || (!!windowsOnlyBuild(builds, platform) && !!wineRunner.value);
}

/** Only a game with a browser build offers to be played in the browser: its address is at hand. */
export function openPlayer(game: GameLook, url: string): void {
  commands.openPlayer({
    slug: game.slug,
    url,
    gameId: game.id,
    title: game.title,
  }).catch(toastError);
}

export function InstallBar({ p, big }: { p: Progress; big?: boolean }) {
  const pct = p.total > 0 ? Math.min(100, (p.received / p.total) * 100) : 0;
  const width = p.phase === 'downloading' || countsBytes(p) ? pct : p.phase === 'queued' ? 2 : 100;
  const key = PHASE_TEXT[p.phase as keyof typeof PHASE_TEXT];
  let label = key ? t(key) : p.phase;
  if (p.phase === 'downloading' && p.total > 0) {
    label += ` ${formatPercent(pct, 0)} · ${formatBytes(p.bytesPerSec)}/s`;
  } else if (countsBytes(p)) {
    label += ` · ${formatBytes(p.received)} / ${formatBytes(p.total)}`;
  }
  return (
    <div class={big ? 'installbar big' : 'installbar'} data-testid="install-progress" data-phase={p.phase}>
      {/* The fill is the progress bar, not the whole bar: what a progress bar contains is
          hidden from assistive technology, and the pause button must stay reachable. */}
      <div
        class="ibfill"
        style={{ width: `${width}%` }}
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(width)}
        aria-label={label}
      />
      <span class="iblabel">{label}</span>
      {p.phase === 'downloading' ? (
        <button
          type="button"
          class="ibbtn"
          data-testid="pause"
          title={t('pause')}
          aria-label={t('pause')}
          onClick={(e) => {
            // The bar may sit inside a link to the game's page.
            e.preventDefault();
            e.stopPropagation();
            pauseInstall(p.slug);
          }}
        >
          ⏸
        </button>
      ) : null}
    </div>
  );
}

export function ActionButton({ game, big }: { game: GameLook; big?: boolean }) {
  const slug = game.slug;
  const installed = installedBySlug.value.get(slug);
  const progress = progressBySlug.value.get(slug);
  const running = runningSlugs.value.has(slug);
  const update = gameUpdates.value.get(slug);
  const build = buildForThisMachine(game.builds, platformInfo.value.platform);
  const windowsBuild = windowsOnlyBuild(game.builds, platformInfo.value.platform);
  const btn = (kind: string) => ['btn', kind, big ? 'big' : ''].filter(Boolean).join(' ');

  if (progress && !STOPPED.includes(progress.phase)) return <InstallBar p={progress} big={big} />;

  if (running) {
    return (
      <div class="btnrow">
        <button type="button" class={btn('lime')} data-testid="running" disabled>
          ● {t('running')}
        </button>
        <button type="button" class={btn('ghost')} data-testid="stop" onClick={() => void stopGame(slug)}>
          ■ {t('stopGame')}
        </button>
      </div>
    );
  }

  if (installed && winePreparing.value.has(slug)) {
    return (
      <button type="button" class={btn('primary')} data-testid="wine-preparing" disabled>
        <span class="spin" aria-hidden="true" /> {t('winePreparing')}
      </button>
    );
  }

  if (installed && update !== undefined) {
    return (
      <button type="button" class={btn('cyan')} data-testid="update" onClick={() => startInstall(game)}>
        ⟳ {t('update')} · v{update}
      </button>
    );
  }

  if (installed) {
    return (
      <button type="button" class={btn('primary')} data-testid="play" onClick={() => void launchGame(slug)}>
        ▶ {t('play')}
      </button>
    );
  }

  // A failed install (not a failed check of the files, which the game page offers again) is tried
  // again from here; the bytes it kept are not fetched twice.
  if (progress?.phase === 'error' && fileJobOf(slug) === null) {
    return (
      <button type="button" class={btn('primary')} data-testid="retry-install" onClick={() => startInstall(game)}>
        ⟳ {t('retry')}
      </button>
    );
  }

  if (pausedBytes.value.has(slug) || progress?.phase === 'paused') {
    return (
      <div class="btnrow">
        <button type="button" class={btn('primary')} data-testid="resume" onClick={() => startInstall(game)}>
          ⏵ {t('resume')}
        </button>
        <button
          type="button"
          class={btn('ghost')}
          title={t('cancel')}
          aria-label={t('cancel')}
          onClick={() => cancelInstall(slug)}
        >
          ✕
        </button>
      </div>
    );
  }

  // The store sells this build and this account has not bought it: installing would only be
  // refused, so the way on is the game's page on the store.
  if ((build || (windowsBuild && wineRunner.value)) && game.owned === false) {
    return (
      <button
        type="button"
        class={btn('primary')}
        data-testid="buy"
        disabled={!game.url}
        onClick={() => game.url && void commands.openUrl(game.url).catch(toastError)}
      >
        {t('buyOnStore')} ↗
      </button>
    );
  }

  if (build) {
    return (
      <button type="button" class={btn('primary')} data-testid="install" onClick={() => startInstall(game)}>
        ⬇ {t('install')} <small>{formatBytes(build.sizeBytes)}</small>
      </button>
    );
  }

  // Only a Windows build: Wine runs it when the machine has Wine; until the back end has said, the
  // button waits rather than offering what it may have to take back.
  if (windowsBuild && game.owned !== false && wineRunner.value !== undefined) {
    if (wineRunner.value) {
      return (
        <button
          type="button"
          class={btn('primary')}
          data-testid="install"
          data-platform="WINDOWS"
          onClick={() => startInstall(game, 'WINDOWS')}
        >
          ⬇ {t('installWindows')} <small>{formatBytes(windowsBuild.sizeBytes)}</small>
        </button>
      );
    }
    if (!game.webUrl) {
      return (
        <button type="button" class={btn('')} data-testid="needs-wine" disabled title={t('wineHint')}>
          {t('needsWine')}
        </button>
      );
    }
  }

  const webUrl = game.webUrl;
  if (webUrl) {
    return (
      <button type="button" class={btn('cyan')} data-testid="play-web" onClick={() => openPlayer(game, webUrl)}>
        ▶ {t('playBrowser')}
      </button>
    );
  }

  return (
    <button type="button" class={btn('')} disabled>
      {t('notAvailable')}
    </button>
  );
}
