// Every page of the launcher, signed out and signed in, checked by axe-core in the real
// window: nothing a screen-reader or keyboard user would be blocked by (no finding of impact
// "serious" or "critical"). Each page is checked in the state a user meets it in, with its
// data loaded, so that names, roles and the contrast of real text are what is measured.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { test } from 'node:test';

import { devstoreBin, LAUNCH_TIMEOUT, waitFor } from '../lib/harness.mjs';
import { signIn, withStore } from '../lib/store.mjs';
import { byTestId, describeViolations, KEY } from '../lib/ui.mjs';

const skip = existsSync(devstoreBin) ? false : 'quilmor-devstore is not built';

/** Opens a route and waits until the page shows what marks it as loaded. */
async function open(ui, route, ready) {
  await ui.app.execute((route) => { location.hash = `#${route}`; }, route);
  await ui.waitPage((r) => location.hash === `#${r}`, [route], { what: `the route ${route}` });
  await ui.waitVisible(ready);
  // Skeletons stand in while data arrives; the check is of the page with its content.
  await ui.waitGone('.skel');
}

/** Checks each [name, route, ready] page in turn; the findings of all of them are reported together. */
async function checkPages(ui, pages) {
  const findings = [];
  for (const [name, route, ready] of pages) {
    await open(ui, route, ready);
    const violations = await ui.axe();
    if (violations.length) findings.push(describeViolations(name, violations));
  }
  return findings;
}

/** Presses "Play in browser" on the game's page and switches to the player window that opens. */
async function openPlayer(ui, slug) {
  const app = ui.app;
  await open(ui, `/game/${slug}`, byTestId('play-web'));
  const before = await app.handles();
  await ui.click(byTestId('play-web'));
  const handle = await waitFor(async () => (await app.handles()).find((h) => !before.includes(h)), { timeout: LAUNCH_TIMEOUT, what: 'the player window' });
  await app.switchTo(handle);
  await ui.waitVisible(byTestId('player-frame'));
}

const LIBRARY_TABS = ['installed', 'owned', 'wishlist'].map((tab) => [`library (${tab})`, `/library?tab=${tab}`, byTestId(`lib-${tab}`)]);

const SIGNED_OUT_PAGES = [
  ['store', '/store', byTestId('game-card')],
  ['search', '/search', `${byTestId('search-results')} ${byTestId('game-card')}`],
  ['game', '/game/pocket-pilot', byTestId('install')],
  ...LIBRARY_TABS,
  ['downloads', '/downloads', '.page'],
  ['friends', '/friends', '.page'],
  ['settings', '/settings', '.toggle'],
  ['sign-in', '/login', byTestId('user-code')],
];

test('every page passes the accessibility check while signed out, in English and in Czech', { skip, timeout: 300_000 }, async () => {
  // No approval: the sign-in page keeps showing its code while it is checked.
  await withStore({ storeArgs: ['--quiet'] }, async (ui) => {
    await ui.waitVisible(byTestId('hero'));
    const findings = await checkPages(ui, SIGNED_OUT_PAGES);
    // Names and labels come from the language tables: a text missing from one leaves a button nameless.
    await open(ui, '/settings', byTestId('lang-cz'));
    await ui.click(byTestId('lang-cz'));
    await ui.waitPage(() => document.documentElement.lang === 'cs', [], { what: 'the document in Czech' });
    const czech = await checkPages(ui, SIGNED_OUT_PAGES);
    findings.push(...czech.map((f) => `(cz) ${f}`));
    // The player window; the game's own document in its frame is not ours to check.
    await openPlayer(ui, 'sky-hopper');
    const player = await ui.axe();
    if (player.length) findings.push(describeViolations('(cz) player', player));
    assert.deepEqual(findings, [], findings.join('\n'));
  });
});

test('every page passes the accessibility check while signed in, with a game installed and one playing in its window', { skip, timeout: 420_000 }, async () => {
  // Downloads slowed down (bytes per second), so that the downloads page is seen with a download running.
  const env = { QUILMOR_DL_THROTTLE: '10000' };
  await withStore({ env, storeArgs: ['--quiet', '--auto-approve', '--poll-interval', '3'] }, async (ui) => {
    await ui.waitVisible(byTestId('hero'));
    await signIn(ui);

    // One game installed, so the library, the sidebar and the game page show their installed forms.
    // While it downloads, its page shows the progress bar with the pause button, and the downloads page its row.
    const findings = [];
    const check = async (name) => {
      const violations = await ui.axe();
      if (violations.length) findings.push(describeViolations(name, violations));
    };
    await open(ui, '/game/pocket-pilot', byTestId('install'));
    await ui.click(byTestId('install'));
    await ui.waitVisible(`${byTestId('install-progress')} ${byTestId('pause')}`);
    await check('game (downloading)');
    await open(ui, '/downloads', byTestId('dl-row'));
    await check('downloads (downloading)');
    await open(ui, '/game/pocket-pilot', byTestId('play'));

    findings.push(...await checkPages(ui, [
      ['store', '/store', byTestId('game-card')],
      ['search', '/search', `${byTestId('search-results')} ${byTestId('game-card')}`],
      ['game (installed)', '/game/pocket-pilot', byTestId('installed-panel')],
      ['game (browser game)', '/game/sky-hopper', byTestId('play-web')],
      ...LIBRARY_TABS,
      ['downloads', '/downloads', '.page'],
      ['friends', '/friends', byTestId('friend-list')],
      ['settings', '/settings', '.toggle'],
    ]));

    // People found by the search of the friends page, with the button that asks them.
    await open(ui, '/friends', byTestId('friend-search'));
    await ui.type(byTestId('friend-search'), 'quill');
    await ui.waitVisible(byTestId('add-friend'));
    await check('friends (people found)');

    // A screenshot opened over the game page.
    await open(ui, '/game/pocket-pilot', byTestId('installed-panel'));
    await ui.click('.shot');
    await ui.waitVisible('.lightbox');
    await check('screenshot');
    await ui.click('.lightbox');
    await ui.waitGone('.lightbox');

    // The command palette, with installed games, store results and places listed.
    await ui.keys([KEY.Control, 'k']);
    await ui.waitVisible(byTestId('palette'));
    await ui.waitPage(() => document.activeElement?.dataset.testid === 'palette-input', [], { what: 'the palette field to take the focus' });
    await ui.type(byTestId('palette-input'), 'p');
    await ui.waitPage(() => document.querySelectorAll('[data-testid="palette-item"]').length > 3, [], { what: 'the palette to list results' });
    await check('command palette');
    await ui.keys([KEY.Escape]);
    await ui.waitGone(byTestId('palette'));

    // The uninstall question, a dialog over the game page.
    await ui.click(byTestId('uninstall'));
    await ui.waitVisible(byTestId('confirm-uninstall'));
    await check('uninstall dialog');

    // The player window, with the browser game in its frame.
    await ui.app.execute(() => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    await ui.waitGone('.modal');
    await openPlayer(ui, 'sky-hopper');
    await check('player');

    assert.deepEqual(findings, [], findings.join('\n'));
  });
});
