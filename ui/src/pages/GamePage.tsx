import { useEffect, useState } from 'preact/hooks';
import { buildForThisMachine } from '../components/ActionButton';
import { cssUrl } from '../components/Cover';
import { Lightbox } from '../components/Dialog';
import { t } from '../core/i18n';
import { linkQuestion } from '../core/router';
import { apiGet, installedBySlug, noteStorePlaytime, platformInfo, route, signedIn } from '../core/state';
import { store } from '../core/store';
import type { GameDetail } from '../core/types';
import { Achievements } from './game/Achievements';
import { GameActions } from './game/Actions';
import { fallbackDetail, paragraphs, stars } from './game/detail';
import { LinkQuestion, UninstallDialog } from './game/Dialogs';
import { Hero } from './game/Hero';
import { SidePanel } from './game/SidePanel';
import { failureOf, Unavailable, type Failure } from './game/Unavailable';

export function GamePage({ slug }: { slug: string }) {
  // Last good answer per slug, for the rest of the document's life.
  const cache = store().gameDetails;
  const [loaded, setLoaded] = useState<GameDetail | null>(cache.get(slug) ?? null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [shot, setShot] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  // Reset with every answer: a new answer says again what is on the wishlist.
  const [wishlisted, setWishlisted] = useState<boolean | null>(null);

  useEffect(() => {
    let live = true;
    setLoaded(cache.get(slug) ?? null);
    setFailure(null);
    setWishlisted(null);
    apiGet<GameDetail>(`/api/launcher/games/${encodeURIComponent(slug)}`)
      .then((r) => {
        if (!live) return;
        if (r.status === 200 && r.data) {
          cache.set(slug, r.data);
          if (!r.offline) noteStorePlaytime([{ slug, playtimeSeconds: r.data.playtimeSeconds }]);
          setLoaded(r.data);
          setWishlisted(null);
        } else if (!cache.has(slug)) {
          setFailure(failureOf(r.status, !!r.offline));
        }
      })
      // With an earlier answer drawn, a failed one changes nothing: the page stays as it was.
      .catch(() => live && !cache.has(slug) && setFailure('error'));
    return () => {
      live = false;
    };
  }, [slug, attempt]);

  const installed = installedBySlug.value.get(slug);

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
  const build = buildForThisMachine(detail.builds, platformInfo.value.platform);
  const ask = linkQuestion(route.value);

  return (
    <div class="page gamepage">
      <Hero slug={slug} detail={detail} installed={installed} build={build}>
        <GameActions
          slug={slug}
          detail={detail}
          installed={installed}
          build={build}
          wishlisted={wishlisted}
          onWishlisted={setWishlisted}
        />
      </Hero>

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
          {achievements.length ? <Achievements achievements={achievements} signed={signedIn.value} /> : null}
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
        <SidePanel detail={detail} installed={installed} onUninstall={() => setConfirming(true)} />
      </div>

      {shot ? <Lightbox src={shot} onClose={() => setShot(null)} /> : null}
      {ask ? <LinkQuestion slug={slug} ask={ask} detail={detail} /> : null}
      {confirming ? (
        <UninstallDialog
          slug={slug}
          title={detail.title}
          windowsGame={installed?.platform === 'WINDOWS'}
          onClose={() => setConfirming(false)}
        />
      ) : null}
    </div>
  );
}
