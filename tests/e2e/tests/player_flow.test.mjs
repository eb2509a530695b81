// A browser game as a user plays it, against a real quilmor-devstore: opened
// from its store page into the player window, played until it unlocks an
// achievement (the page's toast), and closed, by the page's own button, by the
// system, by another game taking its place, and as the launcher's last window,
// after which the store has the time played on record, once.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { alive, devstoreBin, LAUNCH_TIMEOUT, waitFor } from '../lib/harness.mjs';
import { withStore } from '../lib/store.mjs';
import { byTestId, UI_TIMEOUT } from '../lib/ui.mjs';

const skip = existsSync(devstoreBin) ? false : 'quilmor-devstore is not built';
const SHOTS = process.env.QUILMOR_E2E_SHOTS ?? '/tmp';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// A token of the store's sample user that the test itself reads the store with.
const READER = 'e2e-reader-token';
const storeArgs = ['--quiet', '--auto-approve', '--poll-interval', '1', '--token', READER];

/** The store's own record of the sample user's game. */
async function gameRecord(store, slug) {
  const res = await fetch(`${store.url}/api/launcher/games/${slug}`, { headers: { authorization: `Bearer ${READER}` } });
  assert.equal(res.status, 200);
  const body = await res.json();
  return body.data ?? body;
}

/** Signs the launcher in as the sample user, as the sign-in page does. */
async function signIn(app) {
  const started = await app.invoke('auth_start');
  assert.equal(started.ok, true, started.error);
  await waitFor(async () => (await app.invoke('auth_poll', { deviceCode: started.result.device_code })).result?.status === 'ok', {
    timeout: 30_000,
    interval: 1_000,
    what: 'the sign-in to be approved',
  });
}

/** Opens the game's store page and presses "Play in browser"; switches to the player window. */
async function playFromStore(ui, slug) {
  const app = ui.app;
  await app.switchTo(app.mainHandle);
  const before = await app.handles();
  await app.execute((slug) => { location.hash = `#/game/${slug}`; }, slug);
  await ui.waitVisible(byTestId('play-web'));
  const clicked = Date.now();
  await ui.click(byTestId('play-web'));
  const handle = await waitFor(async () => (await app.handles()).find((h) => !before.includes(h)), {
    timeout: LAUNCH_TIMEOUT,
    what: 'the player window',
  });
  await app.switchTo(handle);
  await ui.waitVisible(byTestId('player-frame'));
  // The page counts from a moment between these two.
  return { handle, clicked, shown: Date.now() };
}

async function intoFrame(ui) {
  const frame = await ui.waitVisible(byTestId('player-frame'));
  await ui.app.cmd('POST', '/frame', { id: { [ELEMENT]: frame } });
}

const outOfFrame = (ui) => ui.app.cmd('POST', '/frame', { id: null });

/**
 * Plays the game in the frame as a person with a mouse would: the pointer
 * follows the lowest falling piece until the score reaches `score`.
 */
async function playUntil(ui, score) {
  await intoFrame(ui);
  try {
    await ui.app.executeAsync((score, done) => {
      const canvas = document.getElementById('game');
      const scoreEl = document.getElementById('score');
      const timer = setInterval(() => {
        // The game's own pieces, from its script's top-level state.
        const lowest = drops.reduce((a, d) => (!a || d.y > a.y ? d : a), null);
        if (lowest) canvas.dispatchEvent(new PointerEvent('pointermove', { clientX: lowest.x, clientY: lowest.y, bubbles: true }));
        if (Number(scoreEl.textContent) >= score) {
          clearInterval(timer);
          done(true);
        }
      }, 20);
    }, score);
  } finally {
    await outOfFrame(ui);
  }
}

/**
 * Says hello from inside the game's frame, as the game does at its start,
 * until the page answers with a signed-in user; returns that answer. (The
 * game's own hello may come before the page knows the account, and is then
 * answered "signed out", as the protocol has it.)
 */
async function helloFromGame(ui) {
  await intoFrame(ui);
  try {
    return await waitFor(async () => {
      const text = await ui.app.executeAsync((done) => {
        const onReply = (e) => {
          if (e.source !== window.parent || e.data?.type !== 'quilmor:ready') return;
          window.removeEventListener('message', onReply);
          done(JSON.stringify(e.data));
        };
        window.addEventListener('message', onReply);
        window.parent.postMessage({ type: 'quilmor:hello' }, '*');
      });
      const ready = JSON.parse(text);
      return ready.loggedIn && ready;
    }, { timeout: UI_TIMEOUT, interval: 300, what: 'the page to answer hello with the account' });
  } finally {
    await outOfFrame(ui);
  }
}

/**
 * Closes the player window with `close` once it has shown for `seconds`, and
 * checks that the store then holds one report of what the page can have
 * counted: from between the click and the window showing, to between the
 * close and the window going.
 */
async function closeAndExpectPlaytime(store, slug, before, { clicked, shown }, seconds, close) {
  // A little over: a timer may fire a millisecond before its time.
  await sleep(Math.max(0, seconds * 1000 - (Date.now() - shown)) + 20);
  const closing = Date.now();
  await close();
  const low = Math.floor((closing - shown) / 1000);
  assert.ok(low > 5);
  return async (closed) => {
    const high = Math.ceil((closed - clicked) / 1000);
    const total = await waitFor(async () => {
      const t = (await gameRecord(store, slug)).playtimeSeconds;
      return t > before && t;
    }, { timeout: 30_000, what: `the store to have the time played in ${slug}` });
    // Once: a second report would add to it.
    await sleep(1_500);
    assert.equal((await gameRecord(store, slug)).playtimeSeconds, total);
    const added = total - before;
    assert.ok(added >= low && added <= high, `${added} s reported for ${low}–${high} s played`);
  };
}

test('a browser game opened from the store plays in its window, unlocks an achievement and reports its time when its Close button is pressed', { skip, timeout: 300_000 }, async () => {
  await withStore({ storeArgs }, async (ui, { store, app }) => {
    await signIn(app);
    const slug = 'sky-hopper';
    const before = await gameRecord(store, slug);
    assert.equal(before.achievements.find((a) => a.id === 'first-catch').unlockedAt, null);

    const times = await playFromStore(ui, slug);
    assert.match(await app.execute(() => location.href), /^quilmor:\/\/app\/index\.html#\/player\?slug=sky-hopper&url=http%3A%2F%2F127\.0\.0\.1%3A\d+%2Fplay%2Fsky-hopper%2F&gameId=[^&]+&title=Sky%20Hopper$/);
    assert.equal((await ui.texts('.playerbar b'))[0], 'Sky Hopper');
    assert.deepEqual(await ui.texts('.playerbar button'), ['⛶ Fullscreen', '✕ Close']);
    assert.deepEqual(await ui.attrs(byTestId('player-frame'), 'sandbox'), ['allow-scripts allow-pointer-lock']);
    assert.equal(await ui.count('.titlebar, .sidebar'), 0);
    // The player window learned the account from the store.
    assert.deepEqual(await helloFromGame(ui), { type: 'quilmor:ready', loggedIn: true, username: 'nova' });

    await playUntil(ui, 1);
    await ui.waitPage((s) => [...document.querySelectorAll(s)].some((t) => t.innerText.includes('Ribbit') && t.innerText.includes('Sky Hopper · +10 pts')), [byTestId('toast-ach')], { what: 'the achievement toast' });
    await ui.screenshotTo(`${SHOTS}/quilmor-player-en.png`);
    const after = await gameRecord(store, slug);
    assert.ok(after.achievements.find((a) => a.id === 'first-catch').unlockedAt, 'the store has the achievement');
    // The toast goes after its 6 s.
    await ui.waitGone(byTestId('toast-ach'), { timeout: 15_000 });

    // The Close button reports the time played, then the window goes.
    const check = await closeAndExpectPlaytime(store, slug, before.playtimeSeconds, times, 6, () => ui.click(byTestId('player-close')));
    await waitFor(async () => (await app.handles()).length === 1, { what: 'the player window to close' });
    await check(Date.now());
  });
});

test('closed by the system or replaced by another game, the player window still reports its time; a page that does not answer is closed all the same (in Czech)', { skip, timeout: 300_000 }, async () => {
  await withStore({ storeArgs }, async (ui, { store, app }) => {
    await signIn(app);
    // The player page cannot read the settings; its window speaks the launcher's language all the same.
    const { result: settings } = await app.invoke('settings_get');
    assert.equal((await app.invoke('settings_set', { settings: { ...settings, lang: 'cz' } })).ok, true);
    const first = 'paper-planes';
    const second = 'bubble-logic';
    const before = { [first]: (await gameRecord(store, first)).playtimeSeconds, [second]: (await gameRecord(store, second)).playtimeSeconds };

    const firstTimes = await playFromStore(ui, first);
    assert.deepEqual(await ui.texts('.playerbar button'), ['⛶ Celá obrazovka', '✕ Zavřít']);
    await helloFromGame(ui);
    await ui.screenshotTo(`${SHOTS}/quilmor-player-cz.png`);

    // Another game from the store replaces the window; the first one's time is reported on the way.
    let secondTimes;
    const replaced = await closeAndExpectPlaytime(store, first, before[first], firstTimes, 6, async () => {
      secondTimes = await playFromStore(ui, second);
    });
    assert.equal((await app.handles()).length, 2, 'one player window');
    await replaced(Date.now());

    // Closed from outside, as the window manager's close does: the window
    // goes through the page, which reports, and then it closes.
    const closed = await closeAndExpectPlaytime(store, second, before[second], secondTimes, 6, () => app.cmd('DELETE', '/window'));
    await app.switchTo(app.mainHandle);
    await waitFor(async () => (await app.handles()).length === 1, { what: 'the player window to close' });
    await closed(Date.now());

    // A page that cannot answer (here it no longer hears the back end) does
    // not keep its window open.
    await playFromStore(ui, 'frostbyte');
    await app.execute(() => window.addEventListener('quilmor:event', (e) => e.stopImmediatePropagation(), true));
    const asked = Date.now();
    await app.cmd('DELETE', '/window');
    await app.switchTo(app.mainHandle);
    await waitFor(async () => (await app.handles()).length === 1, { timeout: 15_000, what: 'the unanswered player window to close' });
    assert.ok(Date.now() - asked >= 2_500, 'the window waited for its page first');
  });
});

test('a player window left as the last window reports its time before the launcher ends', { skip, timeout: 300_000 }, async () => {
  await withStore({ storeArgs }, async (ui, { store, app }) => {
    await signIn(app);
    const slug = 'gearheart';
    const before = (await gameRecord(store, slug)).playtimeSeconds;
    const times = await playFromStore(ui, slug);
    // The main window closes for good (closeToTray is off); the game plays on.
    await app.switchTo(app.mainHandle);
    assert.equal((await app.invoke('settings_get')).result.closeToTray, false);
    await app.closeWindowByItsPage();
    await waitFor(async () => (await app.handles()).length === 1, { what: 'the main window to close' });
    await app.switchTo(times.handle);
    assert.ok(alive(app.pid));

    const check = await closeAndExpectPlaytime(store, slug, before, times, 6, () => ui.click(byTestId('player-close')));
    await waitFor(() => !alive(app.pid), { timeout: 30_000, what: 'the launcher to end with its last window' });
    await check(Date.now());
  });
});

test('a launcher ended from outside while a browser game plays (a logout, the tray’s Quit) reports the time played first', { skip, timeout: 300_000 }, async () => {
  await withStore({ storeArgs }, async (ui, { store, app }) => {
    await signIn(app);
    const slug = 'gearheart';
    const before = (await gameRecord(store, slug)).playtimeSeconds;
    const times = await playFromStore(ui, slug);
    // SIGTERM takes the path of the tray's Quit.
    const check = await closeAndExpectPlaytime(store, slug, before, times, 6, async () => process.kill(app.pid, 'SIGTERM'));
    await waitFor(() => !alive(app.pid), { timeout: 30_000, what: 'the launcher to end' });
    await check(Date.now());
  });
});
