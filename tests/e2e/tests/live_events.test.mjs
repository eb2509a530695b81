// What happens in the store while the launcher runs, made to happen through
// the store service's control routes: a friend request arrives as a toast
// with its way to the friends page, and a newer build of an installed game is
// offered as an update, then installed by itself on the next start once
// automatic updates are on.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { devstoreBin, waitFor } from '../lib/harness.mjs';
import { withStore } from '../lib/store.mjs';
import { byTestId } from '../lib/ui.mjs';

const skip = existsSync(devstoreBin) ? false : 'quilmor-devstore is not built';
const SHOTS = process.env.QUILMOR_E2E_SHOTS ?? '/tmp';
const TOKEN = 'qlt_e2e_live_events_0001';
const SLUG = 'moonmoth';

/** Calls a control route of the store service; returns the answer's data. */
async function control(store, route, body) {
  const res = await fetch(`${store.url}/dev/${route}`, { method: 'POST', body: JSON.stringify(body) });
  const data = await res.json();
  assert.equal(res.status, 200, `${route}: ${JSON.stringify(data)}`);
  return data;
}

async function manifest(store) {
  const res = await fetch(`${store.url}/api/launcher/games/${SLUG}/manifest?platform=LINUX`);
  return res.json();
}

async function installedGame(app) {
  const { result } = await app.invoke('installed_list');
  return result.installed.find((g) => g.slug === SLUG);
}

/** Keeps the text of every toast the document shows, however briefly. */
function recordToasts(app) {
  return app.execute(() => {
    window.__e2eToasts = [];
    const note = () => {
      for (const t of document.querySelectorAll('.toast')) {
        const text = `${t.dataset.testid}: ${t.innerText.replace(/\s+/g, ' ').trim()}`;
        if (!window.__e2eToasts.includes(text)) window.__e2eToasts.push(text);
      }
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    return true;
  });
}

const toastsSeen = (app) => app.execute(() => window.__e2eToasts ?? []);

test('signed in, a friend request and a newer build arrive while the launcher runs, and the update comes by itself on the next start', { skip, timeout: 420_000 }, async () => {
  await withStore(
    {
      // Not quiet: the service's request log tells when the launcher has polled.
      storeArgs: ['--token', TOKEN],
      before: (sandbox) => {
        // Signed in from the start: the launcher takes a token file as it is.
        writeFileSync(join(sandbox.data, 'token'), TOKEN, { mode: 0o600 });
        // Automatic updates are on unless the user turns them off; this user has.
        writeFileSync(join(sandbox.data, 'settings.json'), '{"autoUpdateGames": false}\n');
      },
    },
    async (ui, { store, sandbox, app, relaunch }) => {
      await recordToasts(app);
      await ui.waitVisible('.tuser');

      // The first poll only takes note of what is waiting: the unread requests of the sample
      // user raise no toast. A request that arrives after it is news.
      await waitFor(() => store.child.output.includes('GET /api/launcher/notifications 200'), {
        timeout: 60_000,
        what: 'the first notification poll',
      });
      await control(store, 'friend-request', { from: 'quillon' });

      // Meanwhile the game is installed from its page.
      await app.execute((slug) => { location.hash = `#/game/${slug}`; }, SLUG);
      await ui.click(byTestId('install'));
      await waitFor(async () => (await installedGame(app))?.version === '1.2.0', { timeout: 120_000, what: 'the game installed' });

      // The next beat is a minute after start-up.
      const request = `//*[@data-testid="toast-info"][contains(., 'Quill Adeyemi')]`;
      await ui.waitVisible(request, { timeout: 120_000 });
      writeFileSync(`${SHOTS}/quilmor-friend-request-toast.png`, await app.screenshot());
      assert.match((await ui.app.execute((s) => document.evaluate(s, document, null, 9, null).singleNodeValue.innerText, request)), /Quill Adeyemi\s+sent you a friend request\s+Friends/);
      await ui.click(`${request}//button`);
      await ui.waitPage(() => location.hash === '#/friends', [], { what: 'the friends route' });
      const seen = await toastsSeen(app);
      assert.equal(seen.filter((t) => t.startsWith('toast-info') && t.includes('friend request')).length, 1, seen.join('\n'));
      assert.ok(!seen.some((t) => t.includes('Wren Field')), `a request waiting at start raised a toast:\n${seen.join('\n')}`);

      // A newer build is published; this run checked at its start and offers nothing yet.
      const before = await manifest(store);
      const published = await control(store, 'publish', { game: SLUG });
      assert.equal(published.version, '1.2.1');
      const after = await manifest(store);
      assert.notEqual(after.buildId, before.buildId);

      // Next start: the game is offered its update, and nothing is installed unasked.
      ({ ui, app } = await relaunch());
      await app.execute(() => { location.hash = '#/library'; });
      const tile = `${byTestId('lib-tile')}[data-slug="${SLUG}"]`;
      await ui.waitVisible(`${tile} .pill.cyan`);
      assert.equal((await ui.texts(`${tile} .pill.cyan`))[0], '⟳ Update available');
      assert.equal((await ui.texts(`${tile} ${byTestId('update')}`))[0], '⟳ Update · v1.2.1');
      await ui.screenshotTo(`${SHOTS}/quilmor-update-available.png`);
      assert.equal((await installedGame(app)).buildId, before.buildId);

      await app.execute(() => { location.hash = '#/settings'; });
      // The box itself is hidden; the user clicks its label.
      await ui.click(`//label[contains(@class,'toggle')][.//*[@data-testid="switch-autoUpdateGames"]]`);
      await waitFor(async () => (await app.invoke('settings_get')).result.autoUpdateGames === true, { what: 'automatic updates saved' });

      // And the start after that updates it by itself.
      ({ ui, app } = await relaunch());
      await waitFor(async () => (await installedGame(app))?.buildId === after.buildId, { timeout: 120_000, what: 'the game updated' });
      const game = await installedGame(app);
      assert.equal(game.version, '1.2.1');
      assert.match(readFileSync(join(sandbox.library, SLUG, 'BUILD.txt'), 'utf8'), /1\.2\.1/);
      await ui.waitPage((s) => [...document.querySelectorAll(s)].some((t) => t.innerText.includes('is ready to play')), [byTestId('toast-ok')], { what: 'the updated toast' });
      await app.execute(() => { location.hash = '#/library'; });
      await ui.waitVisible(`${tile} ${byTestId('play')}`);
      assert.equal(await ui.count(`${tile} .pill.cyan`), 0);
    },
  );
});
