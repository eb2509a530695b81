import type { ComponentChildren } from 'preact';
import { windowsOnlyBuild } from '../../components/ActionButton';
import { Cover, cssUrl } from '../../components/Cover';
import { platformGlyphs } from '../../core/config';
import { installFailureText } from '../../core/failures';
import { formatBytes, formatDate, formatPlaytime, genreName, t } from '../../core/i18n';
import {
  dismissLaunchFailure,
  fileJobOf,
  launchFailures,
  platformInfo,
  progressBySlug,
  runningSlugs,
  shownPlaytime,
  signedIn,
  storePlaytime,
  wineRunner,
} from '../../core/state';
import { studioName, type Build, type GameDetail, type Installed } from '../../core/types';
import { unlockedCount } from './Achievements';

/**
 * Columns for the stats under the title: all in one row up to four, else two even rows, so that
 * the last one (the platforms) never wraps onto a line of its own.
 */
export function statColumns(installedStats: number, ...shown: boolean[]): { '--stat-cols': string } {
  const count = installedStats + shown.filter(Boolean).length + 1;
  return { '--stat-cols': String(count <= 4 ? count : Math.ceil(count / 2)) };
}

export function Stat({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div>
      <span>{label}</span>
      <b>{children}</b>
    </div>
  );
}

/** Why the game's last start failed, in the runner's own words, until it starts or is dismissed. */
function LaunchFailure({ slug, text }: { slug: string; text: string }) {
  return (
    <div class="card launchfail" role="alert" data-testid="launch-failure">
      <div class="launchfailhead">
        <strong>{t('launchFailed')}</strong>
        <button
          type="button"
          class="btn sm ghost"
          title={t('dismiss')}
          aria-label={t('dismiss')}
          onClick={() => dismissLaunchFailure(slug)}
        >
          ✕
        </button>
      </div>
      <pre class="mono small">{text}</pre>
    </div>
  );
}

function Stats({ slug, detail, installed, build }: HeroProps) {
  const achievements = detail.achievements ?? [];
  const running = runningSlugs.value.has(slug);
  const playtime = shownPlaytime(installed?.playtimeSeconds, storePlaytime.value.get(slug) ?? detail.playtimeSeconds);
  return (
    <div class="gstats" style={statColumns(installed ? 2 : 0, !!detail.version, !!build, achievements.length > 0)}>
      {installed ? <Stat label={t('playtime')}>{formatPlaytime(playtime)}</Stat> : null}
      {installed ? (
        <Stat label={t('lastPlayed')}>{running ? t('playingNow') : formatDate(installed.lastPlayedAt)}</Stat>
      ) : null}
      {detail.version ? <Stat label={t('version')}>{installed ? installed.version : detail.version}</Stat> : null}
      {/* Which size it is: what comes down the wire, or what the unpacked game takes. */}
      {installed ? (
        <Stat label={t('installedSizeLabel')}>{formatBytes(installed.sizeBytes)}</Stat>
      ) : build ? (
        <Stat label={t('downloadSize')}>{formatBytes(build.sizeBytes)}</Stat>
      ) : null}
      {achievements.length ? (
        <Stat label={t('achievements')}>
          {signedIn.value ? `${unlockedCount(achievements)}/${achievements.length}` : achievements.length}
        </Stat>
      ) : null}
      <Stat label={t('platformLabel')}>
        <span class="plats">
          {(detail.platforms ?? []).map((code) =>
            platformGlyphs[code] ? <span key={code}>{platformGlyphs[code]}</span> : null,
          )}
        </span>
      </Stat>
    </div>
  );
}

type HeroProps = {
  slug: string;
  detail: GameDetail;
  installed: Installed | undefined;
  /** This machine's build of the game, when the store has one. */
  build: Build | undefined;
};

/** The top of the page: art, title, what went wrong last, the actions (its children) and the stats. */
export function Hero(props: HeroProps & { children: ComponentChildren }) {
  const { slug, detail, installed, build, children } = props;
  const studio = studioName(detail.studio);
  const heroImage = detail.screenshots?.[0] ?? detail.coverUrl ?? null;
  const progress = progressBySlug.value.get(slug);
  const installFailed = progress?.phase === 'error' && fileJobOf(slug) === null ? progress : null;
  const launchFailure = launchFailures.value.get(slug);
  const needsWine =
    !installed && !build && !!windowsOnlyBuild(detail.builds, platformInfo.value.platform) && wineRunner.value === null;
  return (
    <section class="ghero">
      <div
        class="gherobg"
        aria-hidden="true"
        style={heroImage ? { backgroundImage: cssUrl(heroImage) } : { background: detail.coverGradient }}
      />
      <div class="gheroin">
        <Cover game={detail} size="lg" />
        <div class="herotext">
          <div class="chips">
            {detail.gameOfWeek ? <span class="chip pink">★ {t('gotw')}</span> : null}
            {detail.staffPick ? <span class="chip cyan">{t('staffPicks')}</span> : null}
            {detail.genre ? <span class="chip">{genreName(detail.genre)}</span> : null}
          </div>
          <h1 class="gtitle" data-testid="game-title">
            {detail.title}
          </h1>
          {studio ? (
            <p class="muted">
              {t('by')} {studio}
            </p>
          ) : null}
          {detail.tagline ? <p class="tagline">{detail.tagline}</p> : null}
          {installFailed ? (
            <p class="err installerr" role="alert" data-testid="install-error" title={installFailed.message}>
              {installFailureText(installFailed.message)}
            </p>
          ) : null}
          {!installed && detail.owned === false && build ? (
            <p class="muted small" data-testid="not-owned">
              {t('notOwnedLead')}
            </p>
          ) : null}
          {launchFailure ? <LaunchFailure slug={slug} text={launchFailure} /> : null}
          {children}
          {needsWine ? (
            <p class="muted small" data-testid="wine-hint">
              {t('wineHint')}
            </p>
          ) : null}
          <Stats slug={slug} detail={detail} installed={installed} build={build} />
        </div>
      </div>
    </section>
  );
}
