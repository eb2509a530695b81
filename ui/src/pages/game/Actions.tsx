import { useEffect, useRef } from 'preact/hooks';
import { ActionButton, openPlayer } from '../../components/ActionButton';
import { t } from '../../core/i18n';
import { gameRoute } from '../../core/router';
import { apiCall, fileChecks, refusalText, signedIn, signInFor, toastError } from '../../core/state';
import { store } from '../../core/store';
import type { Build, GameDetail, Installed } from '../../core/types';

type Props = {
  slug: string;
  detail: GameDetail;
  installed: Installed | undefined;
  build: Build | undefined;
  /** The heart as the user last set it on this page; null draws what the store said. */
  wishlisted: boolean | null;
  onWishlisted: (on: boolean) => void;
};

/** The row under the title: the install state's button, the browser build, and the wishlist heart. */
export function GameActions({ slug, detail, installed, build, wishlisted, onWishlisted }: Props) {
  const row = useRef<HTMLDivElement>(null);
  const check = fileChecks.value.get(slug);
  const isWishlisted = wishlisted ?? !!detail.wishlisted;

  // A repair the store answered with a newer build: the way on is the Update button.
  useEffect(() => {
    if (check?.step === 'update') row.current?.querySelector<HTMLElement>('[data-testid="update"]')?.focus();
  }, [check]);

  const toggleWishlist = async () => {
    if (!signedIn.value) {
      // Back here once signed in, with the heart set: the sign-in was only the way to it. The
      // page is drawn afresh by then, so the wish is sent from here and the page asks again.
      const id = detail.id;
      signInFor({
        route: gameRoute(slug),
        run: async () => {
          const r = await apiCall('POST', '/api/launcher/wishlist', { gameId: id, on: true });
          if (r.status !== 200) throw new Error(refusalText(r));
          store().gameDetails.clear();
        },
      });
      return;
    }
    const before = isWishlisted;
    onWishlisted(!before);
    try {
      const r = await apiCall('POST', '/api/launcher/wishlist', { gameId: detail.id, on: !before });
      // No message: the heart going back says the wish was not taken, and another try is the
      // same click.
      if (r.status !== 200) onWishlisted(before);
    } catch (err) {
      onWishlisted(before);
      toastError(err);
    }
  };

  return (
    <div class="gactions btnrow" ref={row}>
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
  );
}
