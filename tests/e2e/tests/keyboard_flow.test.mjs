// The launcher without a mouse, against a real quilmor-devstore: the command
// palette launches an installed game, opens a store game's page and searches;
// the arrow keys and Enter alone reach a game and install it; Ctrl+3 leaves a
// text field for the friends page.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { test } from 'node:test';

import { cliBin, devstoreBin, runCli, waitFor } from '../lib/harness.mjs';
import { withStore } from '../lib/store.mjs';
import { byTestId, KEY, UI_TIMEOUT } from '../lib/ui.mjs';

const skip = existsSync(devstoreBin) && existsSync(cliBin) ? false : 'quilmor-devstore or quilmor-cli is not built';

/** Opens the palette with Ctrl+K and waits until its field has the focus. */
async function openPalette(ui) {
  await ui.keys([KEY.Control, 'k']);
  await ui.waitVisible(byTestId('palette'));
  await ui.waitPage(() => document.activeElement?.dataset.testid === 'palette-input', [], { what: 'the palette field to take the focus' });
}

/** Waits until the palette lists lines for which want(lines) holds; returns them. */
function paletteLines(ui, want, what) {
  return waitFor(
    async () => {
      const lines = await ui.app.execute(
        (sel) => [...document.querySelectorAll(sel)].map((b) => b.innerText.replace(/\s+/g, ' ').trim()),
        byTestId('palette-item'),
      );
      return want(lines) ? lines : null;
    },
    { timeout: UI_TIMEOUT, interval: 150, what },
  );
}

test('the palette launches an installed game, opens a store game’s page and searches for what it does not find', { skip, timeout: 300_000 }, async () => {
  await withStore(
    {
      // The demo game closes by itself two seconds after it starts, also on the virtual display.
      env: { QUILMOR_DEMO_AUTOQUIT: '2' },
      seed: ({ sandbox, store }) => runCli(sandbox, ['install', 'pocket-pilot'], { QUILMOR_API: store.url }),
    },
    async (ui) => {
      await ui.waitVisible(byTestId('hero'));
      await ui.waitVisible('.sidegame[href="#/game/pocket-pilot"]');

      // Ctrl+K opens it; nothing typed lists the installed game first, then the places.
      await openPalette(ui);
      const first = await paletteLines(ui, (l) => l.length === 7, 'the installed game and six places');
      // The glyph is the game's art, which the command line recorded at install ("✈️"), drawn
      // without its presentation selector.
      assert.deepEqual(first, [
        '✈ Pocket Pilot ▶ Play',
        '→ Library Installed and played games, wishlist',
        '→ Friends Friends, requests and notifications',
        '→ Downloads Installs and updates under way',
        '→ Disk usage How much room the games take',
        '→ Settings Library folder, language, updates',
        '→ Čeština Language of the launcher',
      ]);
      assert.equal(await ui.count('.pitem.sel'), 1);

      // Typing finds the installed game and store games that are not installed, never the same twice.
      await ui.typeKeys('p');
      const found = await paletteLines(ui, (l) => l.length > 2 && l.some((x) => !x.endsWith('Play') && !x.startsWith('→')), 'store results for "p"');
      assert.equal(found[0], '✈ Pocket Pilot ▶ Play');
      assert.equal(found.filter((x) => x.includes('Pocket Pilot')).length, 1, `lines: ${found}`);
      await ui.screenshotTo('/tmp/quilmor-palette-en.png');

      // Enter runs the selected item: the game starts, and its end brings the session notice.
      await ui.keys(KEY.Enter);
      await ui.waitGone(byTestId('palette'));
      await ui.waitPage(
        (s) => [...document.querySelectorAll(s)].some((t) => t.innerText.includes('Pocket Pilot') && /Played/.test(t.innerText)),
        [byTestId('toast-info')],
        { what: 'the session toast of the launched game' },
      );

      // A title that is not installed: its page.
      await openPalette(ui);
      await ui.typeKeys('ember dr');
      await paletteLines(ui, (l) => l.length === 1 && l[0].startsWith('Ember Drift'), 'Ember Drift alone');
      await ui.keys(KEY.Enter);
      await ui.waitPage(() => location.hash === '#/game/ember-drift', [], { what: 'the game page' });
      await ui.waitPage((s) => document.querySelector(s)?.innerText.trim() === 'Ember Drift', [byTestId('game-title')], { what: 'the game title' });
      assert.equal(await ui.count(byTestId('palette')), 0);

      // Nothing found: the line says so, and Enter opens the search page with the text.
      await openPalette(ui);
      await ui.typeKeys('qqq zz');
      await ui.waitVisible('.pempty');
      assert.deepEqual(await ui.texts('.pempty'), ['No games found']);
      await ui.keys(KEY.Enter);
      await ui.waitPage(() => location.hash === '#/search?q=qqq%20zz', [], { what: 'the search route' });
      await ui.waitVisible(byTestId('empty'));

      // Escape closes it; the language switch speaks Czech at once.
      await openPalette(ui);
      await ui.keys(KEY.Escape);
      await ui.waitGone(byTestId('palette'));
      assert.match(await ui.route(), /^\/search/);
      await openPalette(ui);
      await ui.typeKeys('češ');
      await paletteLines(ui, (l) => l.length === 1 && l[0].includes('Čeština'), 'the language switch');
      await ui.keys(KEY.Enter);
      await ui.waitPage((s) => document.querySelector(s)?.innerText.includes('Obchod'), [byTestId('nav-store')], { what: 'the Czech sidebar' });
      await openPalette(ui);
      await ui.typeKeys('p');
      await paletteLines(ui, (l) => l[0] === '✈ Pocket Pilot ▶ Hrát' && l.length > 2, 'the Czech palette with results');
      assert.deepEqual(await ui.texts('.pfoot'), ['↑↓←→ pohyb · Enter otevřít · Esc zpět · Ctrl+K hledat']);
      await ui.screenshotTo('/tmp/quilmor-palette-cz.png');
    },
  );
});

/**
 * Presses the arrow that points from the focused element towards the target,
 * until the target has the focus: the way a user steers by eye.
 */
async function steerTo(ui, selector, what) {
  for (let step = 0; step < 40; step++) {
    const dir = await ui.app.execute((sel) => {
      const target = document.querySelector(sel);
      if (!target) return 'wait';
      if (document.activeElement === target) return 'there';
      const a = document.activeElement && document.activeElement !== document.body ? document.activeElement.getBoundingClientRect() : null;
      if (!a) return 'ArrowDown';
      const b = target.getBoundingClientRect();
      const dx = b.left + b.width / 2 - (a.left + a.width / 2);
      const dy = b.top + b.height / 2 - (a.top + a.height / 2);
      if (Math.abs(dy) > 4 && (Math.abs(dy) >= Math.abs(dx) || Math.abs(dx) <= 4)) return dy > 0 ? 'ArrowDown' : 'ArrowUp';
      return dx > 0 ? 'ArrowRight' : 'ArrowLeft';
    }, selector);
    if (dir === 'there') return;
    if (dir !== 'wait') await ui.keys(KEY[dir]);
    else await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`the arrow keys did not reach ${what}; the focus is on ${await ui.app.execute(() => document.activeElement?.outerHTML.slice(0, 200))}`);
}

test('arrow keys and Enter alone reach a game from the store and install it; Ctrl+3 leaves a text field', { skip, timeout: 300_000 }, async () => {
  await withStore({}, async (ui) => {
    await ui.waitVisible(byTestId('hero'));
    await ui.waitPage((s) => document.querySelectorAll(s).length >= 8, [byTestId('game-card')], { what: 'the store’s cards' });
    const card = `.content ${byTestId('game-card')}[data-slug="pocket-pilot"]`;
    await ui.waitVisible(card);

    await steerTo(ui, card, 'the Pocket Pilot card');
    await ui.keys(KEY.Enter);
    await ui.waitPage(() => location.hash === '#/game/pocket-pilot', [], { what: 'the game page' });
    await ui.waitVisible(byTestId('install'));
    await steerTo(ui, byTestId('install'), 'the install button');
    await ui.keys(KEY.Enter);
    await ui.waitVisible(byTestId('play'));
    await ui.waitVisible('.sidegame[href="#/game/pocket-pilot"]');

    // On the search page the caret is in its field: "/" is typed there, Escape stays,
    // and Ctrl+3 still opens the friends page.
    await ui.app.execute(() => { location.hash = '#/search'; });
    await ui.waitPage(() => document.activeElement?.dataset.testid === 'search-input', [], { what: 'the caret in the search field' });
    await ui.typeKeys('a/');
    assert.equal(await ui.app.execute(() => document.activeElement.value), 'a/');
    assert.equal(await ui.count(byTestId('palette')), 0);
    await ui.keys(KEY.Escape);
    assert.equal(await ui.focusedTestId(), 'search-input');
    assert.match(await ui.route(), /^\/search/);
    await ui.keys([KEY.Control, '3']);
    await ui.waitPage(() => location.hash === '#/friends', [], { what: 'the friends page' });
  });
});
