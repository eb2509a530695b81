import { useEffect, useState } from 'preact/hooks';
import { Modal } from '../../components/Dialog';
import { userFiles } from '../../core/commands';
import { formatBytes, t, tn } from '../../core/i18n';
import { gameRoute } from '../../core/router';
import { launchGame, route, showToast, startInstall, uninstallGame } from '../../core/state';
import type { GameDetail, UserFiles } from '../../core/types';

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

export function LinkQuestion({ slug, ask, detail }: { slug: string; ask: 'install' | 'play'; detail: GameDetail }) {
  const question = t(ask === 'install' ? 'linkInstall' : 'linkPlay', { g: detail.title });
  return (
    <Modal label={question} onClose={() => answerLink(slug, ask, false, detail)}>
      <p data-testid="link-question">{question}</p>
      <div class="btnrow">
        <button type="button" class="btn primary" data-testid="link-yes" onClick={() => answerLink(slug, ask, true, detail)}>
          {t(ask === 'install' ? 'install' : 'play')}
        </button>
        {/* Focus starts on Cancel: a key pressed as the window comes to the front must not act. */}
        <button type="button" class="btn" data-testid="link-no" data-autofocus onClick={() => answerLink(slug, ask, false, detail)}>
          {t('cancel')}
        </button>
      </div>
    </Modal>
  );
}

type UninstallProps = { slug: string; title: string; windowsGame: boolean; onClose: () => void };

/** Drawn only while asking, so that each opening starts with the Wine folder kept. */
export function UninstallDialog({ slug, title, windowsGame, onClose }: UninstallProps) {
  // A Windows game's saves live in its Wine folder: kept unless the user says otherwise.
  const [keepWineFolder, setKeepWineFolder] = useState(true);
  const [madeFiles, setMadeFiles] = useState<UserFiles | null>(null);

  // The dialog names what else goes with the game: files the build never had are the player's.
  useEffect(() => {
    setMadeFiles(null);
    let live = true;
    userFiles(slug)
      .then((found) => live && setMadeFiles(found))
      // The dialog's own sentence already warns that saves in the folder go too; the count only
      // adds to it, so a count that cannot be had is left out and its reason logged.
      .catch((err) => console.error(`user_files ${slug}:`, err));
    return () => {
      live = false;
    };
  }, [slug]);

  const confirm = async () => {
    onClose();
    if (await uninstallGame(slug, windowsGame && !keepWineFolder)) {
      showToast({ kind: 'info', title, body: `${t('uninstall')} ✓` });
    }
  };

  return (
    <Modal label={t('uninstall')} onClose={onClose}>
      <p>
        {t('confirmUninstall', { g: title })}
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
        <button type="button" class="btn danger" data-testid="confirm-uninstall" data-autofocus onClick={() => void confirm()}>
          {t('yes')}
        </button>
        <button type="button" class="btn" onClick={onClose}>
          {t('no')}
        </button>
      </div>
    </Modal>
  );
}
