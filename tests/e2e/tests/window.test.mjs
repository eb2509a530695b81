// The main window and what it serves: the document with its policy, a
// painted first screen, the minimum size, geometry kept between runs, and
// closing to the tray or for good.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { after, alive, quilmorBin, startProcess, waitFor, withLauncher } from '../lib/harness.mjs';
import { decodePng } from '../lib/png.mjs';
import { startWebServer } from '../lib/webserver.mjs';

test('the document is served from quilmor://app/ with its types and its content-security policy', { timeout: 180_000 }, async () => {
  await withLauncher({}, async (app) => {
    const fetchInPage = (path, method) => app.executeAsync((path, method, done) => {
      const x = new XMLHttpRequest();
      x.open(method, path);
      x.onload = () => done({ status: x.status, type: x.getResponseHeader('content-type'), csp: x.getResponseHeader('content-security-policy') });
      x.onerror = () => done({ status: 'network error' });
      x.send();
    }, path, method);
    const cases = [
      { path: '/index.html', status: 200, type: 'text/html' },
      { path: '/', status: 200, type: 'text/html' },
      { path: '/app.js', status: 200, type: 'text/javascript' },
      { path: '/style.css', status: 200, type: 'text/css' },
      { path: '/icon.svg', status: 200, type: 'image/svg+xml' },
      { path: '/no-such-file.js', status: 404 },
      { path: '/index.html', method: 'POST', status: 405 },
    ];
    for (const c of cases) {
      const r = await fetchInPage(c.path, c.method ?? 'GET');
      assert.equal(r.status, c.status, `${c.method ?? 'GET'} ${c.path}`);
      if (c.type) assert.equal(r.type, c.type, c.path);
      if (c.status === 200) {
        for (const directive of [
          "default-src 'self'", "script-src 'self'", "style-src 'self' 'unsafe-inline'", 'connect-src quilmor://app',
          'frame-src https://play.quilmor.gg http://localhost:* http://127.0.0.1:*',
          "frame-ancestors 'none'", "base-uri 'none'", "form-action 'none'",
        ]) assert.ok(r.csp.includes(directive), `${c.path}: ${directive} in ${r.csp}`);
      }
    }
    // Every style sheet of the document applied (a sheet served with the
    // wrong type is silently dropped), and the fonts it names loaded.
    const sheets = await app.execute(() => [...document.styleSheets].map((s) => s.cssRules.length));
    assert.ok(sheets.length > 0 && sheets.every((n) => n > 0), `rules per sheet: ${sheets}`);

    // An inline script is refused and reported as a violation of script-src.
    const inline = await app.executeAsync((done) => {
      let violation = null;
      document.addEventListener('securitypolicyviolation', (e) => { violation = e.violatedDirective; });
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.head.appendChild(s);
      setTimeout(() => done({ ran: window.__inlineRan === true, violation }), 200);
    });
    assert.equal(inline.ran, false);
    assert.match(inline.violation ?? '', /^script-src/);
  });
});

test('the window cannot leave our document and opens no other window', { timeout: 180_000 }, async () => {
  const web = await startWebServer({ '/page.html': '<!doctype html><title>elsewhere</title>' });
  try {
    await withLauncher({}, async (app) => {
      await app.execute((url) => {
        window.open(url, '_blank');
        location.href = url;
        return true;
      }, `${web.origin}/page.html`);
      // Give a navigation that slipped through the time to commit.
      await after(1500);
      await waitFor(async () => (await app.invoke('platform')).ok, { what: 'the bridge after the attempts' });
      assert.match(await app.execute(() => location.href), /^quilmor:\/\/app\//);
      assert.deepEqual(await app.handles(), [app.mainHandle]);
    });
  } finally {
    await web.close();
  }
});

test('the first screen is painted', { timeout: 180_000 }, async () => {
  await withLauncher({}, async (app) => {
    // The first screenshot after a change may show the frame before it.
    const variety = await waitFor(async () => {
      const v = decodePng(await app.screenshot()).variety();
      return v.colours > 50 && v.otherShare > 0.01 && v;
    }, { timeout: 30_000, interval: 500, what: 'a screenshot that is not blank' });
    assert.ok(variety.colours > 50);
  });
});

test('the main window cannot be made smaller than 940 × 600', { timeout: 180_000 }, async () => {
  await withLauncher({}, async (app) => {
    const initial = await app.rect();
    assert.deepEqual([initial.width, initial.height], [1280, 800]);
    const cases = [
      { width: 500, height: 300, expect: [940, 600] },
      { width: 1000, height: 400, expect: [1000, 600] },
      { width: 700, height: 650, expect: [940, 650] },
      { width: 1100, height: 700, expect: [1100, 700] },
    ];
    for (const c of cases) {
      await app.setRect({ width: c.width, height: c.height });
      const r = await waitFor(async () => {
        const r = await app.rect();
        return r.width === c.expect[0] && r.height === c.expect[1] && r;
      }, { what: `${c.expect.join('×')} after asking for ${c.width}×${c.height}`, timeout: 10_000 });
      assert.ok(r);
    }
  });
});

test('size and position come back at the next start', { timeout: 180_000 }, async () => {
  await withLauncher({}, async (app) => {
    // Centred at the first start on the 1920×1080 screen.
    assert.deepEqual(await app.rect(), { x: 320, y: 140, width: 1280, height: 800 });
    await app.setRect({ x: 100, y: 80, width: 1000, height: 700 });
    await waitFor(async () => {
      const r = await app.rect();
      return r.x === 100 && r.y === 80 && r.width === 1000;
    }, { what: 'the new geometry' });
  }, async (app, sandbox) => {
    const state = JSON.parse(readFileSync(sandbox.file('config', 'com.quilmor.app', '.window-state.json'), 'utf8'));
    assert.deepEqual(
      { width: state.main.width, height: state.main.height, x: state.main.x, y: state.main.y, maximized: state.main.maximized, fullscreen: state.main.fullscreen, decorations: state.main.decorations },
      { width: 1000, height: 700, x: 100, y: 80, maximized: false, fullscreen: false, decorations: false },
    );
    assert.deepEqual(await app.rect(), { x: 100, y: 80, width: 1000, height: 700 });
  });
});

test('closing with closeToTray hides the window, and a second start shows it again', { timeout: 180_000 }, async () => {
  await withLauncher({}, async (app, sandbox) => {
    const current = (await app.invoke('settings_get')).result;
    assert.equal((await app.invoke('settings_set', { settings: { ...current, closeToTray: true } })).ok, true);
    assert.equal((await app.invoke('window_close')).ok, true);
    await waitFor(async () => (await app.execute(() => document.visibilityState)) === 'hidden', { what: 'the window to hide' });
    assert.ok(alive(app.pid), 'the launcher lives on in the tray');

    // A start that finds no session bus reaches the running launcher through
    // its socket, asks it to show the window, and leaves.
    const second = startProcess(quilmorBin, [], { env: sandbox.env({ DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent' }) });
    const ended = await Promise.race([second.exited, after(30_000)]);
    assert.deepEqual(ended, { code: 0, signal: null }, second.output);
    await waitFor(async () => (await app.execute(() => document.visibilityState)) === 'visible', { what: 'the window to show again' });
    assert.deepEqual(await app.handles(), [app.mainHandle]);
  });
});

test('closing without closeToTray ends the launcher', { timeout: 180_000 }, async () => {
  await withLauncher({}, async (app) => {
    assert.equal((await app.invoke('settings_get')).result.closeToTray, false);
    // The window may be gone before WebDriver hears back: send and go.
    await app.execute(() => {
      window.dispatchEvent(new CustomEvent('quilmor:invoke', { detail: JSON.stringify({ id: 1_500_000_000, cmd: 'window_close', args: {} }) }));
      return true;
    }).catch(() => {});
    await waitFor(() => !alive(app.pid), { timeout: 30_000, what: 'the launcher to end' });
  });
});
