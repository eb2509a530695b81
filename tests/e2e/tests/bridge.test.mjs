// The command bridge as the document sees it: calls answered once, the
// player window's narrower permission set, malformed calls, events reaching
// every window, and frames from other origins kept away from it.
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { test } from 'node:test';

import { after, waitFor, withLauncher } from '../lib/harness.mjs';
import { startWebServer } from '../lib/webserver.mjs';

const GAME_PAGE = '<!doctype html><title>game</title><body style="background:#135">a game</body>';

test('commands answer in both windows, and the player window is refused the main window’s commands', { timeout: 180_000 }, async () => {
  const web = await startWebServer({ '/game.html': GAME_PAGE });
  try {
    await withLauncher({}, async (app) => {
      const platform = await app.invoke('platform');
      assert.equal(platform.ok, true);
      assert.deepEqual(Object.keys(platform.result), ['platform', 'version', 'apiBase']);
      assert.equal(platform.result.platform, 'LINUX');
      assert.equal(platform.result.apiBase, 'http://127.0.0.1:9');
      const settings = await app.invoke('settings_get');
      assert.equal(settings.ok, true);
      assert.equal(typeof settings.result.closeToTray, 'boolean');
      // Only web addresses go to the browser (no test here may open one).
      for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'quilmor://app/index.html', 'http://', 'mailto:a@b.c']) {
        const reply = await app.invoke('open_url', { url });
        assert.deepEqual(reply, { id: reply.id, ok: false, error: 'Only web addresses (http or https) can be opened' }, url);
      }

      await app.openPlayer({ url: `${web.origin}/game.html`, title: 'Tetra' });
      assert.match(await app.execute(() => location.href), /^quilmor:\/\/app\/index\.html#\/player\?slug=e2e-game&url=http%3A%2F%2F127\.0\.0\.1%3A\d+%2Fgame\.html&gameId=g-1&title=Tetra$/);

      const cases = [
        { cmd: 'platform', ok: true },
        { cmd: 'window_is_fullscreen', ok: true },
        { cmd: 'settings_get', error: 'command settings_get is not allowed in the player window' },
        { cmd: 'app_quit', error: 'command app_quit is not allowed in the player window' },
        { cmd: 'open_url', args: { url: 'https://example.com/' }, error: 'command open_url is not allowed in the player window' },
        { cmd: 'dialog_pick_folder', error: 'command dialog_pick_folder is not allowed in the player window' },
      ];
      for (const c of cases) {
        const reply = await app.invoke(c.cmd, c.args ?? {});
        if (c.ok) assert.equal(reply.ok, true, `${c.cmd}: ${reply.error}`);
        else assert.deepEqual({ ok: reply.ok, error: reply.error }, { ok: false, error: c.error }, c.cmd);
      }
    });
  } finally {
    await web.close();
  }
});

test('malformed, oversized and unknown calls get one error reply and change nothing', { timeout: 180_000 }, async () => {
  await withLauncher({}, async (app, sandbox) => {
    const before = await app.invoke('settings_get');
    const flipped = { ...before.result, closeToTray: !before.result.closeToTray };
    const MiB16 = 16 * 1024 * 1024;
    // A call whose JSON text is exactly `size` bytes.
    const sized = (id, cmd, args, size) => {
      const head = JSON.stringify({ id, cmd, args: { ...args, pad: '' } });
      return head.replace('"pad":""', `"pad":"${'x'.repeat(size - head.length)}"`);
    };
    const cases = [
      { name: 'not JSON', id: 11, detail: '{"id":11,"cmd":"settings_set","args":{', error: /not valid JSON/ },
      { name: 'args not an object', id: 12, detail: '{"id":12,"cmd":"settings_set","args":[1]}', error: /args must be an object/ },
      { name: 'cmd not a string', id: 13, detail: '{"id":13,"cmd":7,"args":{}}', error: /cmd must be a string/ },
      { name: 'key twice', id: 14, detail: '{"id":14,"cmd":"platform","cmd":"app_quit","args":{}}', error: /twice/ },
      { name: 'unknown command', id: 15, detail: JSON.stringify({ id: 15, cmd: 'no_such_command', args: {} }), error: /^command no_such_command / },
      { name: 'missing argument', id: 16, detail: JSON.stringify({ id: 16, cmd: 'window_set_fullscreen', args: {} }), error: /`fullscreen`.*`window_set_fullscreen`/ },
      { name: 'over 16 MiB', id: 17, detail: sized(17, 'settings_set', { settings: flipped }, MiB16 + 1), error: /too large/ },
      { name: 'exactly 16 MiB', id: 18, detail: sized(18, 'platform', {}, MiB16), ok: true },
    ];
    for (const c of cases) {
      const reply = await app.sendRaw(c.detail, c.id);
      if (c.ok) {
        assert.equal(reply.ok, true, `${c.name}: ${reply.error}`);
      } else {
        assert.equal(reply.ok, false, c.name);
        assert.match(reply.error, c.error, c.name);
      }
    }
    const after = await app.invoke('settings_get');
    assert.deepEqual(after.result, before.result);
    assert.equal(existsSync(sandbox.file('data', 'settings.json')), false, 'no settings were written');
  });
});

test('an event reaches the main window and the player window', { timeout: 180_000 }, async () => {
  const web = await startWebServer({ '/game.html': GAME_PAGE });
  try {
    await withLauncher({}, async (app) => {
      await app.recordEvents();
      const playerHandle = await app.openPlayer({ url: `${web.origin}/game.html` });
      await app.recordEvents();
      await app.switchTo(app.mainHandle);
      // Installing from a store that does not answer: the job is queued,
      // then fails, and both steps are broadcast.
      const reply = await app.invoke('install', { slug: 'e2e-event', meta: { title: 'Event' } });
      assert.equal(reply.ok, true, reply.error);
      const phases = async () => (await app.events())
        .filter((e) => e.event === 'install-progress' && e.payload.slug === 'e2e-event')
        .map((e) => e.payload.phase);
      const inMain = await waitFor(async () => { const p = await phases(); return p.includes('error') && p; }, { what: 'the events in the main window' });
      await app.switchTo(playerHandle);
      const inPlayer = await waitFor(async () => { const p = await phases(); return p.includes('error') && p; }, { what: 'the events in the player window' });
      assert.deepEqual(inMain, inPlayer);
      assert.equal(inMain[0], 'queued');
    });
  } finally {
    await web.close();
  }
});

test('a sandboxed frame from another origin cannot reach the bridge', { timeout: 180_000 }, async () => {
  const attack = (marker) => `<!doctype html><script>
    const report = (k, v) => { new Image().src = '/report?' + new URLSearchParams({ k, v: String(v) }); };
    const call = JSON.stringify({ id: 1, cmd: 'settings_set', args: { settings: { libraryDir: ${JSON.stringify(marker)}, lang: 'en', closeToTray: true, reduceMotion: false, autoUpdateGames: true } } });
    report('webkit', typeof window.webkit);
    try { window.webkit.messageHandlers.quilmor.postMessage(call).then(() => report('post', 'answered'), (e) => report('post', 'rejected')); }
    catch (e) { report('post', e.name); }
    try { parent.dispatchEvent(new CustomEvent('quilmor:invoke', { detail: call })); report('parent', 'dispatched'); }
    catch (e) { report('parent', e.name); }
    try { top.webkit.messageHandlers.quilmor.postMessage(call); report('top', 'posted'); }
    catch (e) { report('top', e.name); }
    window.dispatchEvent(new CustomEvent('quilmor:invoke', { detail: call }));
    setTimeout(() => report('done', 1), 300);
  </script>`;
  await withLauncher({}, async (app, sandbox) => {
    const marker = sandbox.file('library-set-by-a-frame');
    const web = await startWebServer({ '/attack.html': attack(marker) });
    try {
      for (const sandboxAttr of ['allow-scripts', 'allow-scripts allow-same-origin']) {
        await app.execute((src, sandboxAttr) => {
          const f = document.createElement('iframe');
          f.setAttribute('sandbox', sandboxAttr);
          f.src = src;
          document.body.appendChild(f);
          return true;
        }, `${web.origin}/attack.html`, sandboxAttr);
        await waitFor(() => web.reports().filter((r) => r.k === 'done').length, { what: 'the frame to finish' });
        web.requests.length = 0;
      }
      // Whatever reached the native side would have set the library folder
      // (and created it): give a late call time to arrive first.
      await after(1000);
      const settings = await app.invoke('settings_get');
      assert.equal(settings.ok, true);
      assert.notEqual(settings.result.libraryDir, marker);
      assert.equal(existsSync(marker), false);
      assert.equal(existsSync(sandbox.file('data', 'settings.json')), false);
    } finally {
      await web.close();
    }
  });
});

test('opening a second game replaces the player window', { timeout: 180_000 }, async () => {
  const web = await startWebServer({ '/one.html': GAME_PAGE, '/two.html': GAME_PAGE });
  try {
    await withLauncher({}, async (app) => {
      await app.openPlayer({ slug: 'one', url: `${web.origin}/one.html` });
      await app.switchTo(app.mainHandle);
      await app.openPlayer({ slug: 'two', url: `${web.origin}/two.html` });
      const handles = await waitFor(async () => { const h = await app.handles(); return h.length === 2 && h; }, { what: 'one player window' });
      assert.ok(handles.includes(app.mainHandle));
      assert.match(await app.execute(() => location.hash), /slug=two&/);
      // The game's own close button: the main window stays as it was.
      await app.closeWindowByItsPage();
      await waitFor(async () => (await app.handles()).length === 1, { what: 'the player window to close' });
      await app.switchTo(app.mainHandle);
      assert.equal((await app.invoke('platform')).ok, true);
      assert.equal(await app.execute(() => document.visibilityState), 'visible');
    });
  } finally {
    await web.close();
  }
});
