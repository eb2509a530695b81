// Boot: draw the document, then, in the main window only, start the launcher's work.
import { effect } from '@preact/signals';
import { render } from 'preact';
import { AppRoot } from './shell/App';
import { scheduleSilentAppUpdateCheck } from './core/appUpdate';
import { takeFirstAnswers } from './core/bridge';
import { applyLocalState, loadLocalState, startWork } from './core/events';
import { loadChromeFaces } from './core/glyphs';
import { installGamepad } from './core/gamepad';
import { installKeyboard } from './core/keyboard';
import { installPageFocus } from './core/pageFocus';
import { schedulePresence } from './core/presence';
import { initialLanguage } from './core/i18n';
import { isPlayerRoute, routeFromHash } from './core/router';
import { route, uiLanguage } from './core/state';
import { createStore, setStore } from './core/store';
import { installDragRegion } from './shell/TitleBar';

// The one store of this document's life.
setStore(createStore({ route: routeFromHash(location.hash), lang: initialLanguage(navigator.language) }));

window.addEventListener('hashchange', () => {
  route.value = routeFromHash(location.hash);
});

// No browser menu on right click, except where text is typed.
document.addEventListener('contextmenu', (e) => {
  const el = e.target as HTMLElement | null;
  if (el?.closest('input, textarea')) return;
  e.preventDefault();
});

// Screen readers choose their voice by the document's language, which follows the one the user picked.
effect(() => {
  document.documentElement.lang = uiLanguage.value === 'cz' ? 'cs' : 'en';
});

const draw = () => render(<AppRoot />, document.getElementById('app')!);

// The back end opens player windows on the player route; everything else is the main window.
if (isPlayerRoute(route.value)) {
  draw();
} else {
  installDragRegion();
  installKeyboard();
  installGamepad();
  installPageFocus();
  // The first page is drawn without the page-in fade (see .opening in the style sheet); the
  // class goes with the first change of page, so every later page fades in.
  document.documentElement.classList.add('opening');
  const openedOn = route.value;
  effect(() => {
    if (route.value !== openedOn) document.documentElement.classList.remove('opening');
  });
  document.addEventListener('visibilitychange', () => schedulePresence());
  // The first paint waits for what this machine knows (a few local reads, no network), so that
  // the window opens in the saved language with the account shown, and for the faces of the
  // chrome's icons (asked for from the document's head; from memory), so that none shows as a box
  // while the window starts.
  // The back end gives the reads' answers with the document; a document loaded again (after its
  // web process ended) asks for them.
  const answers = takeFirstAnswers();
  const local = answers ? Promise.resolve(applyLocalState(answers)) : loadLocalState();
  Promise.all([local, loadChromeFaces()])
    .finally(() => {
      draw();
      performance.mark('quilmor:drawn', { detail: { answersAhead: answers !== null } });
    })
    .then(startWork)
    .then(() => scheduleSilentAppUpdateCheck())
    .catch(() => {
      // A refused start-up command stops the sequence (and with it the launcher update check);
      // the shell stays usable with what it has.
    });
}
