// The friends page as a user meets it, against a real quilmor-devstore: the
// sample user's waiting request accepted, a person found and asked, a friend
// removed; a request that arrives while the launcher runs, raised as a toast
// and accepted on the page; and the page signed out.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { test } from 'node:test';

import { devstoreBin, Launcher, waitFor } from '../lib/harness.mjs';
import { signIn, withStore } from '../lib/store.mjs';
import { byTestId, Ui } from '../lib/ui.mjs';

const skip = existsSync(devstoreBin) ? false : 'quilmor-devstore is not built';
const SHOTS = process.env.QUILMOR_E2E_SHOTS ?? '/tmp';
mkdirSync(SHOTS, { recursive: true });
const STORE_ARGS = ['--quiet', '--auto-approve', '--poll-interval', '3'];

/** A store call made by the launcher itself, as the page makes it. */
async function storeGet(app, path) {
  const reply = await app.invoke('api', { method: 'GET', path, body: null });
  assert.ok(reply.ok, `GET ${path}: ${reply.error}`);
  assert.equal(reply.result.status, 200, `GET ${path}`);
  return reply.result.data;
}

/** Names in the friend list, as drawn. */
function friendNames(ui) {
  return ui.texts(`${byTestId('friend-list')} details.frow summary b`);
}

/** The rows of the people search: [display name, what follows it]. */
function searchRows(ui) {
  return ui.app.execute((sel) => {
    const field = document.querySelector(sel);
    return [...field.parentElement.querySelectorAll(':scope > .frow')].map((row) => [
      row.querySelector('b').innerText.trim(),
      row.querySelector(':scope > :not(.ava):not(.grow)')?.innerText.trim() ?? '',
    ]);
  }, byTestId('friend-search'));
}

async function setLanguage(ui, lang) {
  await ui.click(byTestId('nav-settings'));
  await ui.click(byTestId(`lang-${lang}`));
  const heading = lang === 'cz' ? 'Nastavení' : 'Settings';
  await ui.waitPage((h) => document.querySelector('.settings h1')?.innerText.trim() === h, [heading], { what: `the ${lang} settings` });
}

/** No text in the page may be drawn as an empty box; emoji are left to the emoji face. */
function missingGlyphs(ui) {
  return ui.app.execute(() => {
    const emoji = /\p{Extended_Pictographic}/u;
    const seen = new Set();
    const walker = document.createTreeWalker(document.querySelector('.content'), NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      // Text drawn at size 0 is not shown (a glyph the style draws another way).
      if (getComputedStyle(n.parentElement).fontSize === '0px') continue;
      for (const ch of n.data) if (!emoji.test(ch) && ch.trim()) seen.add(ch);
    }
    // A character no face has is drawn as the same box as an unassigned private-use one.
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 48;
    const g = canvas.getContext('2d', { willReadFrequently: true });
    const picture = (ch) => {
      g.clearRect(0, 0, 48, 48);
      g.font = '24px Inter, "Chakra Petch", sans-serif';
      g.fillStyle = '#fff';
      g.fillText(ch, 4, 32);
      return g.getImageData(0, 0, 48, 48).data.join();
    };
    const box = picture('\uE000');
    return [...seen].filter((ch) => picture(ch) === box);
  });
}

test('signed in: the sample request accepted, notifications read, a person found and asked, a friend removed', { skip, timeout: 300_000 }, async () => {
  await withStore({ storeArgs: STORE_ARGS }, async (ui, { app }) => {
    await ui.waitVisible(byTestId('hero'));
    await signIn(ui);
    // The sample user starts with three unread notifications.
    await ui.waitVisible(byTestId('unread'));

    await ui.click(byTestId('nav-friends'));
    await ui.waitPage(() => location.hash === '#/friends', [], { what: 'the friends route' });
    await ui.waitVisible(`${byTestId('requests')} ${byTestId('accept')}`);
    assert.match((await ui.texts(`${byTestId('requests')} .frow`))[0], /Wren Field\s+@wrenfield/);
    await ui.waitVisible(`${byTestId('activity')} .feedrow`);
    const feed = await ui.texts(`${byTestId('activity')} .feedrow`);
    assert.ok(feed.some((r) => /🏆 .+ · /.test(r)), `an unlock in the feed: ${feed}`);
    assert.ok(feed.some((r) => /▶ .+\(\d+(\.\d)? (min|h)\)/.test(r)), `a play in the feed: ${feed}`);

    // Opening the page read every notification: the badge goes, the store agrees, the
    // unread ones stay highlighted until the next load.
    await ui.waitGone(byTestId('unread'));
    const notes = (await storeGet(app, '/api/launcher/notifications')).notifications;
    assert.ok(notes.length > 0 && notes.every((n) => n.read), 'every notification read');
    assert.equal(await ui.count('.nrow'), Math.min(notes.length, 8));
    assert.ok((await ui.count('.nrow.unread')) > 0);
    assert.match((await ui.texts(byTestId('friend-list')))[0], /\d+ online \/ 4/);
    assert.deepEqual(await missingGlyphs(ui), []);
    await ui.screenshotTo(`${SHOTS}/quilmor-friends-en.png`);

    await ui.click(`${byTestId('requests')} ${byTestId('accept')}`);
    await ui.waitGone(byTestId('requests'));
    await ui.waitPage((s) => [...document.querySelectorAll(s)].some((b) => b.innerText.trim() === 'Wren Field'), [`${byTestId('friend-list')} summary b`], { what: 'Wren among the friends' });
    assert.match((await ui.texts(byTestId('friend-list')))[0], /\d+ online \/ 5/);
    assert.ok((await storeGet(app, '/api/launcher/friends')).friends.some((f) => f.username === 'wrenfield'));

    // People search: one character asks nothing; a name shows each relation's control.
    await ui.type(byTestId('friend-search'), 'q');
    await new Promise((r) => setTimeout(r, 600));
    assert.deepEqual(await searchRows(ui), []);
    await ui.type(byTestId('friend-search'), 'quill');
    await ui.waitVisible(byTestId('add-friend'));
    assert.deepEqual(await searchRows(ui), [['Quill Adeyemi', '+']]);
    assert.deepEqual(await missingGlyphs(ui), []);
    await ui.screenshotTo(`${SHOTS}/quilmor-friends-search-en.png`);
    await ui.click(byTestId('add-friend'));
    await ui.waitPage((s) => [...document.querySelectorAll(s)].some((t) => /Quill Adeyemi\s*Request sent/.test(t.innerText)), [byTestId('toast-ok')], { what: 'the request-sent toast' });
    await ui.waitPage((s) => !document.querySelector(s), [byTestId('add-friend')], { what: 'the + to give way' });
    assert.deepEqual(await searchRows(ui), [['Quill Adeyemi', 'Request sent']]);
    assert.ok((await storeGet(app, '/api/launcher/friends')).outgoing.some((u) => u.username === 'quillon'));
    await ui.type(byTestId('friend-search'), 'wren');
    await ui.waitPage((sel) => document.querySelector(sel).parentElement.querySelector(':scope > .frow'), [byTestId('friend-search')], { what: 'the search result' });
    assert.deepEqual(await searchRows(ui), [['Wren Field', '']]);

    // Remove, from the friend's opened row.
    const tom = `${byTestId('friend-list')} details.frow`;
    await ui.app.execute((s) => {
      const row = [...document.querySelectorAll(s)].find((d) => d.querySelector('b').innerText.includes('Tomáš'));
      row.open = true;
    }, tom);
    // The greeting and the request's notice sit at the window's foot, where the row's buttons now are.
    await ui.waitGone('.toast');
    await ui.click(`${byTestId('friend-list')} details[open] .btnrow .btn:not(.danger)`);
    await ui.waitPage((s) => ![...document.querySelectorAll(s)].some((b) => b.innerText.includes('Tomáš')), [`${byTestId('friend-list')} summary b`], { what: 'Tomáš to leave the list' });
    assert.ok(!(await storeGet(app, '/api/launcher/friends')).friends.some((f) => f.username === 'tomcat'));
    assert.ok(!(await friendNames(ui)).includes('Tomáš Kratochvíl'));

    await setLanguage(ui, 'cz');
    await ui.click(byTestId('nav-friends'));
    await ui.waitVisible(`${byTestId('activity')} .feedrow`);
    await ui.waitPage(() => document.querySelector('.friendspage h1')?.innerText.trim() === 'Přátelé', [], { what: 'the Czech heading' });
    assert.match((await ui.texts('.friendspage .pagehead .btn'))[0], /^Profil na \S+ ↗$/);
    assert.match((await ui.texts(byTestId('friend-list')))[0], /\d+ online \/ 4/);
    assert.deepEqual(await missingGlyphs(ui), []);
    await ui.screenshotTo(`${SHOTS}/quilmor-friends-cz.png`);
  });
});

test('a friend request that arrives while the launcher runs raises a toast and is accepted on the page', { skip, timeout: 360_000 }, async () => {
  await withStore({ storeArgs: STORE_ARGS }, async (first, { store, sandbox, app }) => {
    await first.waitVisible(byTestId('hero'));
    await signIn(first);
    await app.quit();

    // Started again signed in: the heartbeat's first poll only records what is already there.
    const again = await Launcher.launch(sandbox, { env: { QUILMOR_API: store.url } });
    try {
      const ui = new Ui(again);
      await ui.waitVisible('.tuser');
      await again.execute(() => {
        window.__polls = 0;
        const asked = new Set();
        window.addEventListener('quilmor:invoke', (e) => {
          const m = JSON.parse(e.detail);
          if (m.cmd === 'api' && m.args.method === 'GET' && m.args.path === '/api/launcher/notifications') asked.add(m.id);
        });
        window.addEventListener('quilmor:reply', (e) => {
          if (asked.has(JSON.parse(e.detail).id)) window.__polls++;
        });
        return true;
      });
      // A poll answered after the listener came proves the first one is over (it may have
      // been before: then this is the next beat, a minute on).
      await waitFor(() => again.execute(() => window.__polls > 0), { timeout: 150_000, interval: 500, what: 'a notification poll' });

      const res = await fetch(`${store.url}/dev/friend-request`, { method: 'POST', body: JSON.stringify({ from: 'orbit' }) });
      assert.equal(res.status, 200, await res.text());

      // The next heartbeat (one a minute) brings it as a toast with a way to the page.
      const toast = `${byTestId('toast-info')}`;
      await ui.waitPage((s) => [...document.querySelectorAll(s)].some((t) => /Ravi Menon[\s\S]*sent you a friend request/.test(t.innerText)), [toast], { timeout: 150_000, what: 'the friend-request toast' });
      await ui.click(`${toast} .btn`);
      await ui.waitPage(() => location.hash === '#/friends', [], { what: 'the friends page from the toast' });
      await ui.waitPage((s) => [...document.querySelectorAll(s)].some((r) => r.innerText.includes('Ravi Menon')), [`${byTestId('requests')} .frow`], { what: 'Ravi among the requests' });
      const rows = await ui.texts(`${byTestId('requests')} .frow`);
      assert.equal(rows.length, 2, `requests: ${rows}`);
      await again.execute((s) => {
        const row = [...document.querySelectorAll(s)].find((r) => r.innerText.includes('Ravi Menon'));
        row.querySelector('[data-testid="accept"]').click();
        return true;
      }, `${byTestId('requests')} .frow`);
      await ui.waitPage((s) => [...document.querySelectorAll(s)].some((b) => b.innerText.trim() === 'Ravi Menon'), [`${byTestId('friend-list')} summary b`], { what: 'Ravi among the friends' });
      assert.deepEqual(await ui.texts(`${byTestId('requests')} .frow b`), ['Wren Field']);
      assert.ok((await storeGet(again, '/api/launcher/friends')).friends.some((f) => f.username === 'orbit'));
    } finally {
      await again.quit();
    }
  });
});

test('signed out, the friends page asks to sign in', { skip, timeout: 180_000 }, async () => {
  await withStore({ storeArgs: STORE_ARGS }, async (ui) => {
    await ui.waitVisible(byTestId('hero'));
    await ui.click(byTestId('nav-friends'));
    await ui.waitVisible(byTestId('empty'));
    assert.deepEqual(await ui.texts(`${byTestId('empty')} h2`), ['Sign in to see your friends, wishlist and achievements.']);
    assert.equal(await ui.count('.friendspage'), 0);
    assert.deepEqual(await missingGlyphs(ui), []);
    await ui.screenshotTo(`${SHOTS}/quilmor-friends-signedout-en.png`);

    await setLanguage(ui, 'cz');
    await ui.click(byTestId('nav-friends'));
    await ui.waitPage((s) => document.querySelector(s)?.innerText.trim() === 'Přihlásit se', [`${byTestId('empty')} button`], { what: 'the Czech call to sign in' });
    await ui.screenshotTo(`${SHOTS}/quilmor-friends-signedout-cz.png`);

    await ui.click(`${byTestId('empty')} button`);
    await ui.waitPage(() => location.hash === '#/login', [], { what: 'the sign-in page' });
  });
});
