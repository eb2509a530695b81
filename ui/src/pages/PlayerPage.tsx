// The player window's only page: a thin bar over the browser game, which plays in a sandboxed
// frame and talks to the store through this page (core/gameBridge.ts).
import { useEffect, useRef } from 'preact/hooks';
import { listen } from '../core/bridge';
import * as commands from '../core/commands';
import { handleGameMessage, PlaytimeReport, playerInput } from '../core/gameBridge';
import { t } from '../core/i18n';
import { refreshPlayerAccount, toastError } from '../core/state';
import { ToastStack } from '../components/ToastStack';

/**
 * The back end's notice that the window is about to close (its ✕, the window manager, a new game
 * replacing it). The window stays until the page has reported the time played and called
 * `window_close`: a request started while the document is being torn down never arrives.
 */
export const CLOSE_REQUESTED = 'close-requested';

type Session = { report: PlaytimeReport; closing: boolean };

/** Reports the time played, then lets the window go; a second request meanwhile is the same one. */
async function closePlayer(session: Session): Promise<void> {
  if (session.closing) return;
  session.closing = true;
  await session.report.send();
  try {
    await commands.windowClose();
  } catch (err) {
    session.closing = false;
    toastError(err);
  }
}

async function toggleFullscreen(): Promise<void> {
  try {
    await commands.windowSetFullscreen(!(await commands.windowIsFullscreen()));
  } catch (err) {
    toastError(err);
  }
}

export function PlayerPage({ query }: { query: URLSearchParams }) {
  const input = playerInput(query);
  const frame = useRef<HTMLIFrameElement>(null);
  // The time played counts from the page's first drawing.
  const session = useRef<Session | null>(null);
  session.current ??= { report: new PlaytimeReport(input.gameId, Date.now()), closing: false };

  useEffect(() => {
    const current = session.current!;
    // Not shown when it fails: the game then hears "signed out", which is what the page knows.
    const account = refreshPlayerAccount().catch(() => {});
    const onMessage = (e: MessageEvent) => void handleGameMessage(e, frame.current?.contentWindow, input, account);
    window.addEventListener('message', onMessage);
    const stop = listen(CLOSE_REQUESTED, () => void closePlayer(current));
    // Should the document go without the back end's notice, it still tries on the way out.
    const onHide = () => void current.report.send();
    window.addEventListener('pagehide', onHide);
    return () => {
      window.removeEventListener('message', onMessage);
      window.removeEventListener('pagehide', onHide);
      stop();
    };
    // The page lives as long as its window, and its input with it.
  }, []);

  return (
    <div class="player">
      <div class="playerbar">
        <img src="/icon.svg" alt="" width={22} height={22} />
        <b>{input.title}</b>
        <div class="tspacer" />
        <button type="button" class="btn sm ghost" data-testid="player-fullscreen" onClick={() => void toggleFullscreen()}>
          ⛶ {t('fullscreen')}
        </button>
        <button
          type="button"
          class="btn sm ghost"
          data-testid="player-close"
          onClick={() => void closePlayer(session.current!)}
        >
          ✕ {t('close')}
        </button>
      </div>
      <iframe
        ref={frame}
        src={input.url}
        title={input.title}
        sandbox="allow-scripts allow-pointer-lock"
        allow="fullscreen; gamepad; autoplay"
        referrerpolicy="no-referrer"
        data-testid="player-frame"
      />
      <ToastStack />
    </div>
  );
}
