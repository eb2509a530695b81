// One launcher per user and data folder: a second start hands over to the
// first, a data folder held by another process is refused, and a restart
// leaves exactly one new launcher that owns the folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { test } from 'node:test';

import { Sandbox, after, alive, descendants, killTree, quilmorBin, startProcess, stopProcess, waitFor, withLauncher } from '../lib/harness.mjs';

const exited = (child, ms = 30_000) => Promise.race([child.exited, after(ms)]);

/** Whether a launcher listens for the sandbox's data folder: its socket is named after the folder. */
function listens(sandbox) {
  const folder = sandbox.file('runtime', 'com.quilmor.app');
  return existsSync(folder) && readdirSync(folder).some((f) => /^instance-[0-9a-f]{16}\.sock$/.test(f));
}

test('a second start on the session bus hands over to the running launcher and ends', { timeout: 180_000 }, async () => {
  const sandbox = new Sandbox();
  const first = startProcess(quilmorBin, [], { env: sandbox.env() });
  try {
    // The first launcher listens on its socket once it owns the bus name.
    await waitFor(() => listens(sandbox), { timeout: 60_000, what: 'the first launcher' });
    const second = startProcess(quilmorBin, [], { env: sandbox.env() });
    assert.deepEqual(await exited(second), { code: 0, signal: null }, second.output);
    assert.ok(alive(first.pid), `the first launcher is still running\n${first.output}`);
  } finally {
    const tree = [first.pid, ...descendants(first.pid)];
    await stopProcess(first);
    await killTree(tree);
    sandbox.remove();
  }
});

test('a second start hands over before it touches the display or the session bus', { timeout: 180_000 }, async () => {
  const sandbox = new Sandbox();
  const first = startProcess(quilmorBin, [], { env: sandbox.env() });
  try {
    await waitFor(() => listens(sandbox), { timeout: 60_000, what: 'the first launcher' });
    // No display to open and a bus address where nothing listens: a start that initialised
    // GTK or asked the bus first would fail (or wait) before it could hand over.
    const second = startProcess(quilmorBin, [], {
      env: sandbox.env({ DISPLAY: '', WAYLAND_DISPLAY: '', DBUS_SESSION_BUS_ADDRESS: `unix:path=${sandbox.file('no-bus')}` }),
    });
    assert.deepEqual(await exited(second), { code: 0, signal: null }, second.output);
    assert.ok(alive(first.pid), `the first launcher is still running\n${first.output}`);
  } finally {
    const tree = [first.pid, ...descendants(first.pid)];
    await stopProcess(first);
    await killTree(tree);
    sandbox.remove();
  }
});

/** Names of the top-level windows on the display, from xwininfo. */
function windowNames() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return [...tree.matchAll(/^\s+0x[0-9a-f]+ "([^"]*)"/gm)].map((m) => m[1]);
}

test('a data folder held by another process is refused with a clear message, in a dialog too', { timeout: 120_000 }, async () => {
  const sandbox = new Sandbox();
  // flock(1) takes the same kind of lock the command-line front end holds.
  const holder = startProcess('flock', [sandbox.file('data', '.lock'), 'sleep', '120']);
  let launcher = null;
  try {
    await waitFor(() => existsSync(sandbox.file('data', '.lock')), { what: 'the lock holder' });
    launcher = startProcess(quilmorBin, [], { env: sandbox.env() });
    // Started from a desktop nobody reads standard error: the message is also a dialog, and
    // the launcher waits for it to be closed.
    await waitFor(() => /another Quilmor process is using .*data/.test(launcher.output), { what: 'the message on standard error' });
    await waitFor(() => windowNames().some((n) => n.startsWith('Quilmor can')), { what: 'the error dialog' });
    assert.equal(launcher.exitCode, null, 'the launcher waits while its dialog is open');
    assert.equal(existsSync(sandbox.file('data', 'cache')), false, 'nothing was loaded or written');
    await stopProcess(launcher);
    assert.equal(windowNames().some((n) => n.startsWith('Quilmor can')), false);
  } finally {
    if (launcher) await stopProcess(launcher);
    await killTree([holder.pid, ...descendants(holder.pid)], 0);
    sandbox.remove();
  }
});

// Launchers whose environment names this sandbox's data folder.
function launchersOf(sandbox) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!readFileSync(`/proc/${name}/cmdline`, 'utf8').startsWith(quilmorBin)) continue;
      if (readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(`QUILMOR_DATA_DIR=${sandbox.data}`) && alive(Number(name))) {
        out.push(Number(name));
      }
    } catch {
      // gone, or not ours to read
    }
  }
  return out;
}

test('app_restart ends this launcher and leaves one new one owning the data folder', { timeout: 180_000 }, async () => {
  let restarted = [];
  try {
    await withLauncher({}, async (app, sandbox) => {
      const before = app.pid;
      // The old process may end before WebDriver hears back.
      await app.execute(() => {
        window.dispatchEvent(new CustomEvent('quilmor:invoke', { detail: JSON.stringify({ id: 1_600_000_000, cmd: 'app_restart', args: {} }) }));
        return true;
      }).catch(() => {});
      await waitFor(() => !alive(before), { timeout: 30_000, what: 'the old launcher to end' });
      restarted = await waitFor(() => { const l = launchersOf(sandbox).filter((p) => p !== before); return l.length && l; }, { timeout: 30_000, what: 'the new launcher' });
      assert.equal(restarted.length, 1);
      // It got the data folder (a launcher that does not, ends at once) and
      // took over the single-instance socket.
      await waitFor(() => listens(sandbox), { timeout: 30_000, what: 'the new launcher’s socket' });
      await after(2000);
      assert.ok(alive(restarted[0]), 'the new launcher is still running');
    });
  } finally {
    for (const pid of restarted) await killTree([pid, ...descendants(pid)], 0);
  }
});
