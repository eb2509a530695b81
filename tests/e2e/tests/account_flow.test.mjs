// The account and the user's own games as a new user meets them, against a
// real quilmor-devstore: signing in from the window, the settings page,
// switching language, signing out; a large download paused and resumed from
// the downloads page, the disk picture, and the library's three tabs.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { devstoreBin, waitFor } from '../lib/harness.mjs';
import { signIn, withStore } from '../lib/store.mjs';
import { byTestId } from '../lib/ui.mjs';

const skip = existsSync(devstoreBin) ? false : 'quilmor-devstore is not built';
const SHOTS = process.env.QUILMOR_E2E_SHOTS ?? '/tmp';

/** The text of the sidebar link with this test id, without its badge. */
function navLabel(ui, id) {
  return ui.app.execute((s) => document.querySelector(s)?.querySelector('.nic + span')?.innerText.trim(), byTestId(id));
}

test('a new user signs in from the window, sees the account, changes language and switches, and signs out', { skip, timeout: 240_000 }, async () => {
  await withStore({ storeArgs: ['--quiet', '--auto-approve', '--poll-interval', '3'] }, async (ui, { app }) => {
    await ui.waitVisible(byTestId('hero'));
    assert.equal((await app.invoke('auth_status')).result, false);
    await signIn(ui);
    assert.equal((await app.invoke('auth_status')).result, true);
    assert.match((await ui.texts('.tuser'))[0], /Nova Reyes/);

    // Settings: the account card, the version line.
    await ui.click(byTestId('nav-settings'));
    await ui.waitVisible(byTestId('signout'));
    const account = (await ui.texts('.settings .card'))[0];
    assert.match(account, /Nova Reyes/);
    assert.match(account, /@nova · 🏆 \d+ · \d+ pts/);
    const { result: platform } = await app.invoke('platform');
    assert.ok((await ui.texts('.settings .card')).some((c) => c.includes(`Quilmor ${platform.version} · linux`)));
    await ui.screenshotTo(`${SHOTS}/quilmor-settings-en.png`);

    // Czech at once, saved; and back.
    await ui.click(byTestId('lang-cz'));
    await ui.waitPage(() => document.querySelector('.settings h1')?.innerText.trim() === 'Nastavení', [], { what: 'the Czech heading' });
    assert.equal(await navLabel(ui, 'nav-library'), 'Knihovna');
    await waitFor(async () => (await app.invoke('settings_get')).result.lang === 'cz', { what: 'the language to be saved' });
    await ui.screenshotTo(`${SHOTS}/quilmor-settings-cz.png`);
    await ui.click(byTestId('lang-en'));
    await ui.waitPage(() => document.querySelector('.settings h1')?.innerText.trim() === 'Settings', [], { what: 'the English heading' });
    await waitFor(async () => (await app.invoke('settings_get')).result.lang === 'en', { what: 'English to be saved' });

    // The reduce-motion switch: the class at once, the setting saved.
    const reduce = "//label[contains(@class,'toggle')][contains(., 'Reduce animations')]";
    await ui.click(reduce);
    await ui.waitPage(() => document.documentElement.classList.contains('reduce-motion'), [], { what: 'the reduce-motion class' });
    await waitFor(async () => (await app.invoke('settings_get')).result.reduceMotion === true, { what: 'reduceMotion saved' });
    await ui.click(reduce);
    await ui.waitPage(() => !document.documentElement.classList.contains('reduce-motion'), [], { what: 'the class to go' });
    await waitFor(async () => (await app.invoke('settings_get')).result.reduceMotion === false, { what: 'reduceMotion cleared' });

    // Sign out: back on the store, signed out in the back end too.
    await ui.click(byTestId('signout'));
    await ui.waitPage(() => location.hash === '#/store', [], { what: 'the store after signing out' });
    await ui.waitVisible(byTestId('signin-top'));
    assert.equal((await app.invoke('auth_status')).result, false);

    // The sign-in page in both languages, as a new user sees it.
    await ui.click(byTestId('signin-top'));
    await ui.waitVisible(byTestId('user-code'));
    await ui.screenshotTo(`${SHOTS}/quilmor-login-en.png`);
  });
});

test('a large download pauses and resumes from the downloads page, then shows in the disk picture and the library', { skip, timeout: 300_000 }, async () => {
  const slug = 'colossus-benchmark';
  await withStore(
    {
      storeArgs: ['--quiet', '--auto-approve', '--poll-interval', '3', '--big-build-mib', '48'],
      // About 8 s of download at full speed, so that a pause lands mid-way.
      env: { QUILMOR_DL_THROTTLE: String(6 * 1024 * 1024) },
    },
    async (ui, { sandbox }) => {
      await ui.waitVisible(byTestId('hero'));
      await signIn(ui);

      // Nothing under way yet: the empty state, and the disk card all the same.
      await ui.click(byTestId('nav-downloads'));
      await ui.waitVisible(byTestId('empty'));
      await ui.waitVisible(`${byTestId('disk-usage')} .diskbar`);

      await ui.app.execute((slug) => { location.hash = `#/game/${slug}`; }, slug);
      await ui.click(byTestId('install'));
      await ui.click(byTestId('nav-downloads'));
      await ui.waitVisible(`.dlrow.downloading`);
      assert.match((await ui.texts(`${byTestId('dl-row')}`))[0], /Colossus|colossus-benchmark/);
      await ui.screenshotTo(`${SHOTS}/quilmor-downloads-en.png`);

      await ui.click(byTestId('dl-pause'));
      await ui.waitVisible('.dlrow.paused');
      await ui.waitVisible(byTestId('dl-resume'));
      assert.equal(await ui.count(byTestId('dl-pause')), 0);
      const partial = join(sandbox.library, '.quilmor-downloads');
      const parts = readdirSync(partial).filter((n) => n.startsWith(slug));
      assert.equal(parts.length, 1, `partial downloads: ${parts}`);
      const kept = statSync(join(partial, parts[0])).size;
      assert.ok(kept > 0 && kept < 48 * 1024 * 1024, `bytes kept: ${kept}`);
      assert.match((await ui.texts('.dlrow.paused'))[0], /Paused · \d/);

      await ui.click(byTestId('dl-resume'));
      await ui.waitVisible('.dlrow.downloading');
      // Finished: the row leaves, the game is installed, the disk picture lists it.
      await ui.waitVisible(byTestId('empty'), { timeout: 120_000 });
      assert.ok(existsSync(join(sandbox.library, slug, '.quilmor')));
      await ui.waitPage(
        (slug) => [...document.querySelectorAll('.disklist .diskrow')].some((r) => r.getAttribute('href') === `#/game/${slug}`),
        [slug],
        { what: 'the game in the disk list' },
      );
      // One segment for the one game, beside the one for everything else on the disk.
      assert.equal(await ui.count('.diskbar > :not(.other)'), 1);
      await ui.screenshotTo(`${SHOTS}/quilmor-disk-en.png`);

      // The library's three tabs, signed in.
      await ui.click(byTestId('nav-library'));
      await ui.waitVisible(`${byTestId('lib-tile')}[data-slug="${slug}"]`);
      assert.match((await ui.texts(byTestId('lib-installed')))[0], /Installed\s*1/);
      await ui.screenshotTo(`${SHOTS}/quilmor-library-en.png`);
      await ui.click(byTestId('lib-owned'));
      await ui.waitPage(() => location.hash === '#/library?tab=owned', [], { what: 'the owned tab' });
      await ui.waitPage((s) => document.querySelectorAll(s).length > 0, [`.grid ${byTestId('game-card')}`], { what: 'the played games' });
      await ui.click(byTestId('lib-wishlist'));
      await ui.waitPage(() => location.hash === '#/library?tab=wishlist', [], { what: 'the wishlist tab' });
      const wished = await ui.waitPage((s) => [...document.querySelectorAll(s)].map((c) => c.dataset.slug), [`${byTestId('wishlist-grid')} ${byTestId('game-card')}`], { what: 'the wishlist' });
      assert.deepEqual([...wished].sort(), ['comet-cafe', 'rune-and-rust', 'velvet-static']);
      const counts = await ui.texts(`.seg ${byTestId('lib-wishlist')}`);
      assert.match(counts[0], /Wishlist\s*3/);
    },
  );
});
