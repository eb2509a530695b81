// The launcher's own update as a user meets it: a feed on loopback offers a
// newer launcher signed by the real minisign program; the silent check after
// start-up raises the banner, "Later" puts it away, the manual check on the
// settings page brings it back, and "Restart now" swaps the new executable in
// and starts it. The launcher runs from a copy in the sandbox, so the swap
// never touches the build.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { test } from 'node:test';

import { Launcher, Sandbox, alive, quilmorBin, waitFor } from '../lib/harness.mjs';
import { Ui, byTestId } from '../lib/ui.mjs';
import { startWebServer } from '../lib/webserver.mjs';

const MINISIGN = '/usr/bin/minisign';
const skip = existsSync(MINISIGN) ? false : 'minisign is not installed';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

/** A key pair without a password; returns the public key line ("RW…"). */
function makeKey(dir) {
  mkdirSync(dir, { recursive: true });
  execFileSync(MINISIGN, ['-G', '-W', '-p', join(dir, 'key.pub'), '-s', join(dir, 'key.sec')], { stdio: 'pipe' });
  return readFileSync(join(dir, 'key.pub'), 'utf8').split('\n')[1].trim();
}

function sign(dir, file) {
  execFileSync(MINISIGN, ['-S', '-s', join(dir, 'key.sec'), '-m', file, '-x', `${file}.minisig`, '-t', 'quilmor 9.9.9'], { stdio: 'pipe' });
  return readFileSync(`${file}.minisig`);
}

test('a signed launcher update is offered after start-up, put off, found again by hand, installed and restarted into', { skip, timeout: 240_000 }, async () => {
  const sandbox = new Sandbox();
  let web = null;
  let app = null;
  try {
    const keys = sandbox.file('keys');
    const pubkey = makeKey(keys);
    // The "new launcher" notes its arguments where the test can see them, and ends.
    const marker = sandbox.file('restarted');
    const pkgFile = sandbox.file('package', 'quilmor');
    mkdirSync(sandbox.file('package'));
    const pkg = Buffer.from(`#!/bin/sh\nprintf '%s\\n' "$@" > "$QUILMOR_E2E_RESTARTED"\n${'# padding\n'.repeat(5000)}`);
    writeFileSync(pkgFile, pkg);
    const signature = sign(keys, pkgFile);

    // The feed names the package by the server's own address, known once it listens.
    const routes = { '/quilmor': pkg };
    web = await startWebServer(routes);
    routes['/latest.json'] = JSON.stringify({
      version: '9.9.9',
      notes: 'Faster installs',
      pub_date: '2026-12-01T12:00:00Z',
      platforms: { 'linux-x86_64': { url: `${web.origin}/quilmor`, signature: signature.toString('base64') } },
    });

    const exe = sandbox.file('app', 'quilmor');
    mkdirSync(sandbox.file('app'));
    copyFileSync(quilmorBin, exe);
    chmodSync(exe, 0o755);
    const original = sha256(readFileSync(exe));

    app = await Launcher.launch(sandbox, {
      binary: exe,
      env: { QUILMOR_UPDATE_FEED: `${web.origin}/latest.json`, QUILMOR_UPDATE_PUBKEY: pubkey, QUILMOR_E2E_RESTARTED: marker },
    });
    const ui = new Ui(app);

    // The silent check, some seconds after start-up, raises the banner by itself.
    await ui.waitVisible(byTestId('app-update'));
    assert.match((await ui.texts(byTestId('app-update')))[0], /A new version of Quilmor is ready · v9\.9\.9/);
    assert.equal(await ui.count(byTestId('toast-ok')), 0, 'the silent check shows no toast');
    await ui.click(`${byTestId('app-update')} .btn.ghost`);
    await ui.waitGone(byTestId('app-update'));

    // By hand from the settings page.
    await ui.click(byTestId('nav-settings'));
    await ui.click("//button[contains(., 'Check for updates')]");
    await ui.waitVisible(byTestId('app-update'));
    await ui.screenshotTo('/tmp/quilmor-update-banner.png');

    const pid = app.pid;
    await ui.click(`${byTestId('app-update')} .btn.primary`);
    await waitFor(() => existsSync(marker), { timeout: 60_000, what: 'the new launcher to start' });
    assert.equal(readFileSync(marker, 'utf8').split('\n')[0], '--automation', 'the new launcher gets the same arguments');
    assert.equal(sha256(readFileSync(exe)), sha256(pkg), 'the new executable is in place');
    assert.equal(sha256(readFileSync(`${exe}.old`)), original, 'the previous launcher is kept');
    await waitFor(() => !alive(pid), { timeout: 30_000, what: 'the old launcher to end' });
  } finally {
    if (app) await app.quit();
    if (web) await web.close();
    sandbox.remove();
  }
});
