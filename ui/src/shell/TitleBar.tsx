// The window has no native frame: this bar is its drag area and carries its buttons.
import * as commands from '../core/commands';
import { Avatar } from '../components/Avatar';
import { t } from '../core/i18n';
import { CHROME_GLYPHS } from '../core/glyphs';
import { isOffline, me, navigate, openPalette, signedIn, unreadCount } from '../core/state';

const DRAG_THRESHOLD_PX = 4;

/** Window buttons answer nothing worth showing: a refused one simply does nothing. */
function windowCommand(run: () => Promise<unknown>) {
  run().catch(() => {});
}

/**
 * Starts a window move once the pointer travels a few pixels with the button held on an element
 * marked data-drag-region. Waiting for the travel keeps a plain click on the logo a click.
 */
export function installDragRegion(root: Document = document): void {
  let press: { x: number; y: number } | null = null;
  root.addEventListener('mousedown', (e) => {
    const target = e.target as HTMLElement | null;
    press = e.button === 0 && target?.hasAttribute('data-drag-region') ? { x: e.clientX, y: e.clientY } : null;
  });
  root.addEventListener('mousemove', (e) => {
    if (!press || (e.buttons & 1) === 0) {
      press = null;
      return;
    }
    if (Math.abs(e.clientX - press.x) + Math.abs(e.clientY - press.y) >= DRAG_THRESHOLD_PX) {
      press = null;
      windowCommand(commands.windowStartDragging);
    }
  });
  root.addEventListener('mouseup', () => {
    press = null;
  });
  root.addEventListener('dblclick', (e) => {
    const target = e.target as HTMLElement | null;
    // Double-clicking the bar itself maximises, as a native title bar would; not the logo link.
    if (target?.hasAttribute('data-drag-region') && !target.closest('a')) windowCommand(commands.windowToggleMaximize);
  });
}

export function TitleBar() {
  const user = me.value?.user;
  const unread = unreadCount.value;
  return (
    <header class="titlebar" data-drag-region>
      <a class="tlogo" href="#/store" aria-label="Quilmor">
        <img src="/logo.svg" alt="Quilmor" data-drag-region draggable={false} />
      </a>
      <button type="button" class="searchpill" data-testid="open-palette" onClick={openPalette}>
        <span>⌕ {t('search')}</span>
        <kbd>Ctrl K</kbd>
      </button>
      <div class="tspacer" data-drag-region />
      {isOffline.value ? (
        <span class="offpill" data-testid="offline" title={t('offline')}>
          {CHROME_GLYPHS.offline} {t('offlineS')}
        </span>
      ) : null}
      {signedIn.value && user ? (
        <button type="button" class="tuser" title={user.displayName} onClick={() => navigate('/friends')}>
          <Avatar user={user} size={28} online={!isOffline.value} />
          <span>{user.displayName}</span>
          {unread > 0 ? (
            <span class="badge" data-testid="unread">
              {unread > 9 ? '9+' : unread}
            </span>
          ) : null}
        </button>
      ) : signedIn.value ? null : (
        // Signed in with no account known yet: the store will name it, "Sign in" would be wrong.
        <button type="button" class="btn sm primary" data-testid="signin-top" onClick={() => navigate('/login')}>
          {t('signIn')}
        </button>
      )}
      <div class="wctl">
        <button type="button" aria-label="Minimize" title="Minimize" onClick={() => windowCommand(commands.windowMinimize)}>
          ─
        </button>
        <button type="button" aria-label="Maximize" title="Maximize" onClick={() => windowCommand(commands.windowToggleMaximize)}>
          ▢
        </button>
        <button type="button" class="x" aria-label="Close" title="Close" onClick={() => windowCommand(commands.windowClose)}>
          ✕
        </button>
      </div>
    </header>
  );
}
