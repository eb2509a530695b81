// The store as a user meets it, against a real quilmor-devstore: browsing,
// searching and filtering, a game's page, then installing, playing and
// uninstalling a game from that page.
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { devstoreBin } from '../lib/harness.mjs';
import { withStore } from '../lib/store.mjs';
import { byTestId } from '../lib/ui.mjs';

const skip = existsSync(devstoreBin) ? false : 'quilmor-devstore is not built';

/** The slugs the service itself answers for a catalogue query, in its order. */
async function serviceSlugs(store, query) {
  const res = await fetch(`${store.url}/api/launcher/catalog${query ? `?${query}` : ''}`);
  assert.equal(res.status, 200);
  const body = await res.json();
  return (body.data ?? body).games.map((g) => g.slug);
}

const RESULT_SLUGS = `${byTestId('search-results')} ${byTestId('game-card')}`;

/** Waits until the search page shows exactly what the service answers for query. */
async function expectResults(ui, store, query) {
  const want = await serviceSlugs(store, query);
  await ui.waitPage(
    (sel, want) => {
      const got = [...document.querySelectorAll(sel)].map((e) => e.dataset.slug);
      const empty = document.querySelector('[data-testid="empty"]');
      return want.length === 0 ? !!empty && got.length === 0 : JSON.stringify(got) === JSON.stringify(want);
    },
    [RESULT_SLUGS, want],
    { what: `the results of "${query}" (${want.join(', ') || 'none'})` },
  );
  return want;
}

test('the store shows the catalogue; search, genre and platform filters show what the service finds', { skip, timeout: 240_000 }, async () => {
  await withStore({}, async (ui, { store }) => {
    // The store page: the game of the week up top and rows of cards below.
    await ui.waitVisible(byTestId('hero'));
    await ui.waitPage((s) => document.querySelectorAll(s).length >= 8, [byTestId('game-card')], { what: 'the store’s cards' });
    const heroTitle = (await ui.texts(`${byTestId('hero')} h1`))[0];
    assert.equal(heroTitle, 'Star Garden');
    const storeSlugs = await ui.attrs(byTestId('game-card'), 'data-slug');
    const catalogue = await serviceSlugs(store, '');
    assert.ok(storeSlugs.every((s) => catalogue.includes(s)), `cards of unknown games: ${storeSlugs}`);
    await ui.screenshotTo('/tmp/quilmor-store.png');

    // The store's "All" chip opens the search page with every game and the caret in the field.
    await ui.click('.genrebar a[href="#/search"]');
    await ui.waitPage(() => location.hash.startsWith('#/search'), [], { what: 'the search route' });
    const all = await expectResults(ui, store, '');
    assert.equal(all.length, catalogue.length);
    assert.equal(await ui.app.execute(() => document.activeElement?.dataset.testid), 'search-input');

    // Typing narrows the list once the user pauses.
    await ui.type(byTestId('search-input'), 'garden');
    await ui.waitPage(() => location.hash.includes('q=garden'), [], { what: 'the query in the route' });
    const garden = await expectResults(ui, store, 'q=garden');
    assert.ok(garden.includes('star-garden') && garden.length < all.length, `results for garden: ${garden}`);

    // A genre that none of those games has: the empty state, then the chip again drops it.
    const horror = "//div[contains(@class,'chips')]/button[contains(., 'Horror')]";
    await ui.click(horror);
    await expectResults(ui, store, 'q=garden&genre=Horror');
    assert.deepEqual(await ui.texts(`${byTestId('empty')} h2, ${byTestId('empty')} h3`), ['No games found']);
    assert.deepEqual(await ui.attrs("div.chips button.chip.on", 'aria-pressed'), ['true']);
    await ui.click(horror);
    await expectResults(ui, store, 'q=garden');
    assert.equal(await ui.count('div.chips button.chip.on'), 0);

    // Clearing the field brings everything back; a genre alone, then the platform filter on top.
    await ui.type(byTestId('search-input'), '');
    await ui.waitPage(() => !location.hash.includes('q='), [], { what: 'the query to leave the route' });
    await expectResults(ui, store, '');
    await ui.click(horror);
    const horrorGames = await expectResults(ui, store, 'genre=Horror');
    assert.ok(horrorGames.length > 0 && horrorGames.length < all.length);
    await ui.click("//div[contains(@class,'seg')]/button[.='Browser']");
    const horrorWeb = await expectResults(ui, store, 'genre=Horror&platform=WEB');
    assert.ok(horrorWeb.length < horrorGames.length, `browser horror games: ${horrorWeb}`);
    assert.match(await ui.route(), /^\/search\?(?=.*genre=Horror)(?=.*platform=WEB)/);

    // A card opens the game's page.
    await ui.click("//div[contains(@class,'seg')]/button[.='All']");
    await ui.click(horror);
    await expectResults(ui, store, '');
    await ui.click(`${byTestId('game-card')}[data-slug="ember-drift"]`);
    await ui.waitPage(() => location.hash === '#/game/ember-drift', [], { what: 'the game route' });
    await ui.waitPage((s) => document.querySelector(s)?.innerText.trim() === 'Ember Drift', [byTestId('game-title')], { what: 'the game title' });
    await ui.waitVisible(byTestId('install'));
    await ui.waitVisible(byTestId('achievements'));
    await ui.screenshotTo('/tmp/quilmor-game.png');
  });
});

test('a game installs from its page, plays, reports the session and uninstalls after confirmation', { skip, timeout: 240_000 }, async () => {
  // The demo game closes by itself two seconds after it starts, also on the virtual display.
  await withStore({ env: { QUILMOR_DEMO_AUTOQUIT: '2' } }, async (ui, { sandbox }) => {
    const slug = 'pocket-pilot';
    await ui.waitVisible(byTestId('hero'));
    await ui.app.execute((slug) => { location.hash = `#/game/${slug}`; }, slug);
    await ui.waitPage((s) => document.querySelector(s)?.innerText.trim() === 'Pocket Pilot', [byTestId('game-title')], { what: 'the game page' });
    assert.equal(await ui.count('.sidegame'), 0);

    // Install: the bar appears (noted even if the small build downloads in a blink), then Play.
    await ui.watch('phases', byTestId('install-progress'), 'data-phase');
    assert.match((await ui.texts(byTestId('install')))[0], /^⬇ Install\s+\d/);
    await ui.click(byTestId('install'));
    await ui.waitVisible(byTestId('play'));
    const phases = await ui.seen('phases');
    assert.equal(phases[0], 'queued', `phases seen: ${phases}`);
    // A 140 KB build may finish before the first download tick, so any phase the back end
    // reported will do; "queued" alone would only be the page's own optimism.
    assert.ok(phases.slice(1).some((p) => ['downloading', 'verifying', 'extracting'].includes(p)), `phases seen: ${phases}`);
    assert.equal(await ui.count(byTestId('install-progress')), 0);
    // A first install is not in the installed list yet when it finishes; the page knew the
    // game's title when it started the install, so the notice still names the game.
    await ui.waitPage(
      (s) => [...document.querySelectorAll(s)].some((t) => /Pocket Pilot[\s\S]*is ready to play/.test(t.innerText) && t.querySelector('button')?.innerText.trim() === 'Play'),
      [byTestId('toast-ok')],
      { what: 'the installed toast' },
    );
    await ui.waitVisible(byTestId('installed-panel'));
    await ui.waitVisible(`.sidegame[href="#/game/${slug}"]`);
    const gameDir = join(sandbox.library, slug);
    assert.ok(existsSync(gameDir) && readdirSync(gameDir).length > 0, `nothing installed in ${gameDir}`);

    // Play: the button says Playing while the game runs; its end brings the session toast.
    await ui.watch('running', byTestId('running'), 'data-testid');
    await ui.click(byTestId('play'));
    await ui.waitPage(
      (s) => [...document.querySelectorAll(s)].some((t) => t.innerText.includes('Pocket Pilot') && /Played/.test(t.innerText)),
      [byTestId('toast-info')],
      { what: 'the session toast' },
    );
    assert.deepEqual(await ui.seen('running'), ['running']);
    await ui.waitVisible(byTestId('play'));
    // The session's notice sits over the installed panel's lower buttons while it shows.
    await ui.waitGone(byTestId('toast-info'));

    // Uninstall: "Keep" leaves the game alone; the confirmed dialog removes it everywhere.
    await ui.click(byTestId('uninstall'));
    await ui.waitVisible('.modal');
    assert.equal(await ui.app.execute(() => document.activeElement?.dataset.testid), 'confirm-uninstall');
    assert.match((await ui.texts('.modal p'))[0], /^Uninstall Pocket Pilot\?/);
    await ui.click("//div[contains(@class,'modal')]//button[.='Keep']");
    await ui.waitGone('.modal');
    assert.equal(await ui.count(byTestId('installed-panel')), 1);
    assert.ok(existsSync(gameDir));

    await ui.click(byTestId('uninstall'));
    await ui.click(byTestId('confirm-uninstall'));
    await ui.waitGone('.modal');
    await ui.waitVisible(byTestId('install'));
    await ui.waitGone(byTestId('installed-panel'));
    await ui.waitGone('.sidegame');
    await ui.waitPage((s) => [...document.querySelectorAll(s)].some((t) => t.innerText.includes('Uninstall ✓')), [byTestId('toast-info')], { what: 'the uninstalled toast' });
    assert.ok(!existsSync(gameDir), `${gameDir} is still there`);
  });
});
