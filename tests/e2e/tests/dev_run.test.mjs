// ./dev run as a developer uses it: it starts the local store service and the launcher,
// and however the launcher ends (closed from outside, or Ctrl+C in the terminal) the run
// ends with status 0 and leaves neither the service nor its port file behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readlinkSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { Sandbox, after, alive, buildDir, descendants, killTree, waitFor } from '../lib/harness.mjs';

const root = new URL('../../..', import.meta.url).pathname;
// ./dev run builds and runs build/dev. When the suite tests another build, that one may not
// exist, and building it here would take longer than any test may.
const devBuild = join(root, 'build/dev');
const skip =
  existsSync(devBuild) && existsSync(buildDir) && realpathSync(devBuild) === realpathSync(buildDir)
    ? false
    : `./dev run uses ${devBuild}, this run tests ${buildDir}`;

function exe(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return '';
  }
}

/** Starts ./dev run in a process group of its own, as a terminal would. */
async function startDevRun(sandbox) {
  const tmp = sandbox.file('tmp');
  mkdirSync(tmp);
  // TMPDIR holds the run's port file; XDG_CACHE_HOME (from the sandbox) its data.
  const child = spawn(join(root, 'dev'), ['run', '--quiet'], {
    cwd: root,
    env: sandbox.env({ TMPDIR: tmp }),
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.output = '';
  child.stdout.on('data', (d) => { child.output += d; });
  child.stderr.on('data', (d) => { child.output += d; });
  child.exited = new Promise((res) => child.once('exit', (code, signal) => res({ code, signal })));
  // Ready once the launcher shows its page: its web process has started.
  const pids = await waitFor(
    () => {
      const all = descendants(child.pid);
      const launcher = all.find((p) => exe(p).endsWith('/src/shell/quilmor'));
      const store = all.find((p) => exe(p).endsWith('/devstore/quilmor-devstore'));
      const web = launcher && descendants(launcher).some((p) => exe(p).endsWith('/WebKitWebProcess'));
      return web && store ? { launcher, store } : null;
    },
    { timeout: 240_000, interval: 250, what: `the launcher and the store service of ./dev run (output: ${child.output.slice(-2000)})` },
  );
  return { child, tmp, ...pids };
}

const endings = [
  { name: 'the launcher is closed', end: (run) => process.kill(run.launcher, 'SIGTERM') },
  { name: 'Ctrl+C in the terminal', end: (run) => process.kill(-run.child.pid, 'SIGINT') },
];

for (const { name, end } of endings) {
  test(`./dev run ends with status 0 and stops the store service when ${name}`, { skip, timeout: 300_000 }, async () => {
    const sandbox = new Sandbox();
    let run = null;
    try {
      run = await startDevRun(sandbox);
      end(run);
      const result = await Promise.race([run.child.exited, after(30_000, 'timeout')]);
      assert.notEqual(result, 'timeout', `./dev run did not end:\n${run.child.output.slice(-2000)}`);
      assert.deepEqual(result, { code: 0, signal: null }, run.child.output.slice(-2000));
      assert.equal(alive(run.store), false, 'the store service still runs');
      assert.deepEqual(readdirSync(run.tmp), [], 'the port file is left behind');
    } finally {
      if (run) {
        if (run.child.exitCode === null && run.child.signalCode === null) process.kill(-run.child.pid, 'SIGKILL');
        await killTree([run.launcher, run.store]);
      }
      sandbox.remove();
    }
  });
}
