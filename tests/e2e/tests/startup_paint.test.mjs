// The window's first paint after a restart: in the language the user saved, with the account
// the user is signed in with, both known on this machine. The store is stopped before the
// restart, so nothing on screen can come from its answers.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { test } from 'node:test';

import { devstoreBin, stopProcess, waitFor } from '../lib/harness.mjs';
import { signIn, withStore } from '../lib/store.mjs';
import { byTestId } from '../lib/ui.mjs';

const skip = existsSync(devstoreBin) ? false : 'quilmor-devstore is not built';
const SHOTS = process.env.QUILMOR_E2E_SHOTS ?? '/tmp';

/** The title bar and the sidebar as drawn now, or null before the shell is drawn. */
function chrome(ui) {
  return ui.app.execute(() => {
    const bar = document.querySelector('.titlebar');
    const nav = document.querySelector('.sidebar');
    return bar && nav ? { bar: bar.innerText, nav: nav.innerText, lang: document.documentElement.lang } : null;
  });
}

test('after a restart the first frame is in the saved language and shows the account, with the store away', { skip, timeout: 300_000 }, async () => {
  await withStore({ storeArgs: ['--quiet', '--auto-approve', '--poll-interval', '3'] }, async (ui, { app, store, relaunch }) => {
    await signIn(ui);
    await ui.click(byTestId('nav-settings'));
    await ui.click(byTestId('lang-cz'));
    await waitFor(async () => (await app.invoke('settings_get')).result.lang === 'cz', { what: 'Czech to be saved' });

    await stopProcess(store.child);
    const { ui: again } = await relaunch();
    // From the first moment the page can be read until well after the start-up's commands
    // answered, every frame has the account and Czech, never a "Sign in" in either language.
    const seen = [];
    const until = Date.now() + 4000;
    while (Date.now() < until) {
      const now = await chrome(again);
      if (now) seen.push(now);
    }
    assert.ok(seen.length > 0, 'the shell was drawn');
    for (const frame of seen) {
      assert.equal(frame.lang, 'cs', JSON.stringify(frame));
      assert.match(frame.bar, /Nova Reyes/, JSON.stringify(frame));
      assert.doesNotMatch(frame.bar, /Sign in|Přihlásit se/, JSON.stringify(frame));
      assert.match(frame.nav, /Obchod/, JSON.stringify(frame));
      assert.doesNotMatch(frame.nav, /Store|Library/, JSON.stringify(frame));
    }
    // Drawn from the answers the launcher gave with the document, not from calls made after it.
    const drawn = await again.app.execute(() => performance.getEntriesByName('quilmor:drawn').map((e) => e.detail));
    assert.deepEqual(drawn, [{ answersAhead: true }]);
    await again.screenshotTo(`${SHOTS}/quilmor-restart-cz.png`);
    // The window's first page is there at once; the next page the user opens fades in.
    const fade = () => again.app.execute(() => getComputedStyle(document.querySelector('.page')).animationName);
    assert.equal(await fade(), 'none');
    await again.click(byTestId('nav-library'));
    await waitFor(async () => (await fade()) === 'pagein', { what: 'the library page to fade in' });
  });
});
