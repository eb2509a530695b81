import { useEffect, useRef, useState } from 'preact/hooks';
import { ActionButton, buildForThisMachine, openPlayer, windowsOnlyBuild } from '../components/ActionButton';
import { openFolder, openUrl, userFiles } from '../core/commands';
import { Cover } from '../components/Cover';
import { Lightbox, Modal } from '../components/Dialog';
import { gameRoute, linkQuestion } from '../core/router';
import { installFailureText } from '../core/failures';
import { formatBytes, formatDate, formatPlaytime, genreName, t, tn } from '../core/i18n';
import { STORE_WEB_DOMAIN, platformGlyphs } from '../core/config';
import { cssUrl } from '../components/Cover';
import {
  apiCall,
  apiGet,
  dismissLaunchFailure,
  fileChecks,
  fileJobOf,
  installedBySlug,
  jobUnderWay,
  launchGame,
  launchFailures,
  noteStorePlaytime,
  platformInfo,
  progressBySlug,
  route,
  runningSlugs,
  shownPlaytime,
  showToast,
  signedIn,
  signInFor,
  startInstall,
  storePlaytime,
  toastError,
  uninstallGame,
  verifyGame,
  wineRunner,
} from '../core/state';
import { studioName, type GameDetail, type UserFiles } from '../core/types';
import { AchievementTile } from './game/Achievements';
import { fallbackDetail, paragraphs, stars } from './game/detail';
import { CheckResult } from './game/FileCheck';
import { Stat, statColumns } from './game/Hero';
import { failureOf, Unavailable, type Failure } from './game/Unavailable';

/**
 * The question a quilmor:// link asked, answered: the route loses its question (so that going back
 * and forth does not ask again), and only a yes acts.
 */
function answerLink(slug: string, ask: 'install' | 'play', yes: boolean, game: GameDetail): void {
  history.replaceState(null, '', `#${gameRoute(slug)}`);
  route.value = gameRoute(slug);
  if (!yes) return;
  if (ask === 'install') startInstall(game);
  else void launchGame(slug);
}

/** Last good answer per slug, for the rest of the document's life. */
const gameDetailCache = new Map<string, GameDetail>();

export function clearGameDetailCache(): void {
  gameDetailCache.clear();
}

export function GamePage({ slug }: { slug: string }) {
  const [loaded, setLoaded] = useState<GameDetail | null>(gameDetailCache.get(slug) ?? null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [shot, setShot] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  // A Windows game's saves live in its Wine folder: kept unless the user says otherwise.
  const [keepWineFolder, setKeepWineFolder] = useState(true);
  const [madeFiles, setMadeFiles] = useState<UserFiles | null>(null);
  const [wishlisted, setWishlisted] = useState<boolean | null>(null);
  const actions = useRef<HTMLDivElement>(null);
  const check = fileChecks.value.get(slug);

  useEffect(() => {
    let live = true;
    setLoaded(gameDetailCache.get(slug) ?? null);
    setFailure(null);
    setWishlisted(null);
    apiGet<GameDetail>(`/api/launcher/games/${encodeURIComponent(slug)}`)
      .then((r) => {
        if (!live) return;
        if (r.status === 200 && r.data) {
          gameDetailCache.set(slug, r.data);
          if (!r.offline) noteStorePlaytime([{ slug, playtimeSeconds: r.data.playtimeSeconds }]);
          setLoaded(r.data);
          setWishlisted(null);
        } else if (!gameDetailCache.has(slug)) {
          setFailure(failureOf(r.status, !!r.offline));
        }
      })
      .catch(() => live && !gameDetailCache.has(slug) && setFailure('error'));
    return () => {
      live = false;
    };
  }, [slug, attempt]);

  // The dialog names what else goes with the game: files the build never had are the player's.
  useEffect(() => {
    setMadeFiles(null);
    if (!confirming) return;
    let live = true;
    userFiles(slug)
      .then((found) => live && setMadeFiles(found))
      // The dialog's own sentence already warns that saves in the folder go too; the count only
      // adds to it, so a count that cannot be had is left out and its reason logged.
      .catch((err) => console.error(`user_files ${slug}:`, err));
    return () => {
      live = false;
    };
  }, [confirming, slug]);

  // A repair the store answered with a newer build: the way on is the Update button.
  useEffect(() => {
    if (check?.step === 'update') actions.current?.querySelector<HTMLElement>('[data-testid="update"]')?.focus();
  }, [check]);

  const installed = installedBySlug.value.get(slug);
  const running = runningSlugs.value.has(slug);
  const checking = jobUnderWay(progressBySlug.value.get(slug)) || check?.step === 'verifying' || check?.step === 'repairing';

  if (failure && !loaded && !installed) {
    return (
      <div class="page gamepage">
        <Unavailable failure={failure} onRetry={() => setAttempt((n) => n + 1)} />
      </div>
    );
  }

  const detail = loaded ?? (installed ? fallbackDetail(installed) : null);
  if (!detail) {
    return (
      <div class="page gamepage">
        <div class="ghero skel" aria-hidden="true" />
      </div>
    );
  }

  const achievements = detail.achievements ?? [];
  const unlocked = achievements.filter((a) => a.unlockedAt).length;
  const totalPoints = achievements.reduce((sum, a) => sum + (a.points || 0), 0);
  const build = buildForThisMachine(detail.builds, platformInfo.value.platform);
  const studio = studioName(detail.studio);
  const heroImage = detail.screenshots?.[0] ?? detail.coverUrl ?? null;
  const isWishlisted = wishlisted ?? !!detail.wishlisted;
  const signed = signedIn.value;

  const toggleWishlist = async () => {
    if (!signed) {
      // Back here once signed in, with the heart set: the sign-in was only the way to it. The
      // page is drawn afresh by then, so the wish is sent from here and the page asks again.
      const id = detail.id;
      signInFor({
        route: gameRoute(slug),
        run: async () => {
          const r = await apiCall('POST', '/api/launcher/wishlist', { gameId: id, on: true });
          if (r.status !== 200) throw new Error((r.data as { error?: string } | null)?.error || 'Error');
          clearGameDetailCache();
        },
      });
      return;
    }
    const before = isWishlisted;
    setWishlisted(!before);
    try {
      const r = await apiCall('POST', '/api/launcher/wishlist', { gameId: detail.id, on: !before });
      if (r.status !== 200) setWishlisted(before);
    } catch (err) {
      setWishlisted(before);
      toastError(err);
    }
  };

  const progress = progressBySlug.value.get(slug);
  const installFailed = progress?.phase === 'error' && fileJobOf(slug) === null ? progress : null;
  const playtime = shownPlaytime(installed?.playtimeSeconds, storePlaytime.value.get(slug) ?? detail.playtimeSeconds);

  const ask = linkQuestion(route.value);
  const windowsGame = installed?.platform === 'WINDOWS';
  const launchFailure = launchFailures.value.get(slug);
  const needsWine =
    !installed && !build && !!windowsOnlyBuild(detail.builds, platformInfo.value.platform) && wineRunner.value === null;

  const confirmUninstall = async () => {
    setConfirming(false);
    if (await uninstallGame(slug, windowsGame && !keepWineFolder)) {
      showToast({ kind: 'info', title: detail.title, body: `${t('uninstall')} ✓` });
    }
  };

  return (
    <div class="page gamepage">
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
            {launchFailure ? (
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
                <pre class="mono small">{launchFailure}</pre>
              </div>
            ) : null}
            <div class="gactions btnrow" ref={actions}>
              <ActionButton game={detail} big />
              {detail.webUrl && (installed || build) ? (
                <button
                  type="button"
                  class="btn big ghost webalt"
                  data-testid="play-web-alt"
                  title={t('playBrowser')}
                  onClick={() => openPlayer(detail, detail.webUrl!)}
                >
                  {/* One element, so that a narrow row can cut the label short with an ellipsis. */}
                  <span class="btntext">▶ {t('playBrowser')}</span>
                </button>
              ) : null}
              <button
                type="button"
                class={isWishlisted ? 'btn big ghost heart on' : 'btn big ghost heart'}
                data-testid="wishlist"
                title={t(isWishlisted ? 'onWishlist' : 'addWishlist')}
                aria-label={t(isWishlisted ? 'onWishlist' : 'addWishlist')}
                aria-pressed={isWishlisted}
                onClick={() => void toggleWishlist()}
              >
                {isWishlisted ? '♥' : '♡'}
              </button>
            </div>
            {needsWine ? (
              <p class="muted small" data-testid="wine-hint">
                {t('wineHint')}
              </p>
            ) : null}
            <div class="gstats" style={statColumns(installed ? 2 : 0, !!detail.version, !!build, achievements.length > 0)}>
              {installed ? (
                <Stat label={t('playtime')}>{formatPlaytime(playtime)}</Stat>
              ) : null}
              {installed ? (
                <Stat label={t('lastPlayed')}>{running ? t('playingNow') : formatDate(installed.lastPlayedAt)}</Stat>
              ) : null}
              {detail.version ? (
                <Stat label={t('version')}>{installed ? installed.version : detail.version}</Stat>
              ) : null}
              {/* Which size it is: what comes down the wire, or what the unpacked game takes. */}
              {installed ? (
                <Stat label={t('installedSizeLabel')}>{formatBytes(installed.sizeBytes)}</Stat>
              ) : build ? (
                <Stat label={t('downloadSize')}>{formatBytes(build.sizeBytes)}</Stat>
              ) : null}
              {achievements.length ? (
                <Stat label={t('achievements')}>
                  {signed ? `${unlocked}/${achievements.length}` : achievements.length}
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
          </div>
        </div>
      </section>

      <div class="gbody">
        <div class="gmain">
          {detail.screenshots?.length ? (
            <div class="shots">
              {detail.screenshots.map((src) => (
                <button
                  key={src}
                  type="button"
                  class="shot"
                  aria-label="Screenshot"
                  style={{ backgroundImage: cssUrl(src) }}
                  onClick={() => setShot(src)}
                />
              ))}
            </div>
          ) : null}
          {detail.description ? (
            <div class="card">
              <h3>{t('about')}</h3>
              {paragraphs(detail.description).map((p, i) => (
                <p key={i}>{p}</p>
              ))}
            </div>
          ) : null}
          {achievements.length ? (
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
          ) : null}
          {detail.reviews?.length ? (
            <div class="card">
              <h3>{t('reviews')}</h3>
              {detail.reviews.slice(0, 6).map((r, i) => (
                <div class="review" key={i}>
                  <b>{r.user?.displayName}</b> <span class="stars">{stars(r.rating)}</span>
                  <p>{r.body}</p>
                </div>
              ))}
            </div>
          ) : null}
        </div>

        <aside class="gside">
          {installed ? (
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
                <button
                  type="button"
                  class="btn sm ghost"
                  onClick={() => void openFolder(slug).catch(toastError)}
                >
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
                <button
                  type="button"
                  class="btn sm ghost danger"
                  data-testid="uninstall"
                  disabled={running}
                  onClick={() => {
                    setKeepWineFolder(true);
                    setConfirming(true);
                  }}
                >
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
          ) : null}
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
            <button
              type="button"
              class="btn sm ghost block"
              onClick={() => void openUrl(detail.url!).catch(toastError)}
            >
              {STORE_WEB_DOMAIN} ↗
            </button>
          ) : null}
        </aside>
      </div>

      {shot ? <Lightbox src={shot} onClose={() => setShot(null)} /> : null}
      {ask ? (
        <Modal
          label={t(ask === 'install' ? 'linkInstall' : 'linkPlay', { g: detail.title })}
          onClose={() => answerLink(slug, ask, false, detail)}
        >
          <p data-testid="link-question">{t(ask === 'install' ? 'linkInstall' : 'linkPlay', { g: detail.title })}</p>
          <div class="btnrow">
            <button
              type="button"
              class="btn primary"
              data-testid="link-yes"
              onClick={() => answerLink(slug, ask, true, detail)}
            >
              {t(ask === 'install' ? 'install' : 'play')}
            </button>
            {/* Focus starts on Cancel: a key pressed as the window comes to the front must not act. */}
            <button type="button" class="btn" data-testid="link-no" data-autofocus onClick={() => answerLink(slug, ask, false, detail)}>
              {t('cancel')}
            </button>
          </div>
        </Modal>
      ) : null}
      {confirming ? (
        <Modal label={t('uninstall')} onClose={() => setConfirming(false)}>
          <p>
            {t('confirmUninstall', { g: detail.title })}
            {madeFiles && madeFiles.count > 0 ? (
              <>
                {' '}
                <span data-testid="user-files">
                  {tn('userFilesDeleted', madeFiles.count, { size: formatBytes(madeFiles.bytes) })}
                </span>
              </>
            ) : null}
          </p>
          {windowsGame ? (
            <label class="toggle">
              <input
                type="checkbox"
                data-testid="keep-wine-folder"
                checked={keepWineFolder}
                onChange={(e) => setKeepWineFolder((e.target as HTMLInputElement).checked)}
              />
              <span class="sw" aria-hidden="true" />
              {t('keepWineFolder')}
            </label>
          ) : null}
          <div class="btnrow">
            <button
              type="button"
              class="btn danger"
              data-testid="confirm-uninstall"
              data-autofocus
              onClick={() => void confirmUninstall()}
            >
              {t('yes')}
            </button>
            <button type="button" class="btn" onClick={() => setConfirming(false)}>
              {t('no')}
            </button>
          </div>
        </Modal>
      ) : null}
    </div>
  );
}
