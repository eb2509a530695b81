// A download that fails because the store stops answering: the game page and
// the downloads row say so in the player's words, in English and in Czech, and
// offer Retry; once the store answers again, Retry installs the game.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { devstoreBin } from '../lib/harness.mjs';
import { withStore } from '../lib/store.mjs';
import { byTestId } from '../lib/ui.mjs';

const skip = existsSync(devstoreBin) ? false : 'quilmor-devstore is not built';
const SHOTS = process.env.QUILMOR_E2E_SHOTS ?? '/tmp';
const SLUG = 'moonmoth';

/** Makes every build download answer `status`, or answer normally again with null. */
async function failBuilds(store, status) {
  const res = await fetch(`${store.url}/dev/fail`, {
    method: 'POST',
    body: JSON.stringify({ path: '/builds/*', status }),
  });
  assert.equal(res.status, 200, await res.text());
}

async function go(ui, route) {
  await ui.app.execute((r) => {
    location.hash = `#${r}`;
  }, route);
}

test('a download the store fails says why with Retry in both languages, and Retry installs the game', { skip, timeout: 240_000 }, async () => {
  await withStore({}, async (ui, { store, sandbox }) => {
    await ui.waitVisible(byTestId('hero'));
    await go(ui, `/game/${SLUG}`);
    await ui.waitVisible(byTestId('install'));

    await failBuilds(store, 503);
    await ui.click(byTestId('install'));

    // The game page: what went wrong, and Retry where Install was.
    await ui.waitVisible(byTestId('install-error'));
    assert.equal((await ui.texts(byTestId('install-error')))[0], 'The store isn’t answering (HTTP 503)');
    await ui.waitVisible(byTestId('retry-install'));
    assert.equal(await ui.count(byTestId('install')), 0);
    await ui.screenshotTo(`${SHOTS}/quilmor-download-failed-game-en.png`);

    // The downloads page: the game's own title, the same words, Retry and no Resume.
    await go(ui, '/downloads');
    await ui.waitVisible('.dlrow.error');
    const [row] = await ui.texts('.dlrow.error');
    assert.match(row, /Moonmoth/);
    assert.doesNotMatch(row, /\bmoonmoth\b/);
    assert.match(row, /The store isn’t answering \(HTTP 503\)/);
    assert.equal(await ui.count(byTestId('dl-retry')), 1);
    assert.equal(await ui.count(byTestId('dl-resume')), 0);
    await ui.screenshotTo(`${SHOTS}/quilmor-download-failed-en.png`);

    // In Czech.
    await go(ui, '/settings');
    await ui.click(byTestId('lang-cz'));
    await go(ui, '/downloads');
    await ui.waitPage(
      () => document.querySelector('.dlrow.error')?.innerText.includes('Obchod neodpovídá (HTTP 503)'),
      [],
      { what: 'the failure in Czech' },
    );
    assert.match((await ui.texts(byTestId('dl-retry')))[0], /Zkusit znovu/);
    await ui.screenshotTo(`${SHOTS}/quilmor-download-failed-cz.png`);
    await go(ui, `/game/${SLUG}`);
    await ui.waitVisible(byTestId('install-error'));
    assert.equal((await ui.texts(byTestId('install-error')))[0], 'Obchod neodpovídá (HTTP 503)');
    await ui.screenshotTo(`${SHOTS}/quilmor-download-failed-game-cz.png`);

    // The store answers again: Retry installs the game.
    await failBuilds(store, null);
    await go(ui, '/downloads');
    await ui.click(byTestId('dl-retry'));
    await ui.waitVisible(byTestId('empty'), { timeout: 120_000 });
    const { result } = await ui.app.invoke('installed_list');
    assert.ok(result.installed.some((g) => g.slug === SLUG), JSON.stringify(result));
    assert.ok(existsSync(join(sandbox.library, SLUG, '.quilmor')));
  });
});
