// The pieces every end-to-end test builds on: a sandbox of folders per test,
// WebKitWebDriver on a free port, a WebDriver session that starts the real
// quilmor executable, and helpers that speak the document's bridge protocol
// directly (the tests do not depend on the interface's own bridge module).
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const buildDir = resolve(process.env.QUILMOR_BUILD_DIR ?? new URL('../../../build/dev', import.meta.url).pathname);
export const quilmorBin = join(buildDir, 'src/shell/quilmor');
export const devstoreBin = join(buildDir, 'devstore/quilmor-devstore');
export const cliBin = join(buildDir, 'quilmor-cli');

// Generous: two cores are shared by Xvfb, WebKit's processes and the tests.
export const LAUNCH_TIMEOUT = 60_000;

/**
 * Resolves with `value` after ms, without keeping the process alive: for
 * races against a deadline that must not hold up the end of the run.
 */
export function after(ms, value = null) {
  return new Promise((resolve) => setTimeout(resolve, ms, value).unref());
}

/** Polls fn until it returns a truthy value; returns that value. */
export async function waitFor(fn, { timeout = 20_000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
      last = v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    await sleep(interval);
  }
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolvePort(port));
    });
  });
}

/** Folders of one test: data, library, configuration, cache and runtime. */
export class Sandbox {
  constructor() {
    this.root = mkdtempSync(join(tmpdir(), 'quilmor-e2e-'));
    for (const d of ['data', 'library', 'config', 'cache', 'share', 'runtime']) mkdirSync(join(this.root, d), { mode: 0o700 });
    this.data = join(this.root, 'data');
    this.library = join(this.root, 'library');
    this.config = join(this.root, 'config');
    this.runtime = join(this.root, 'runtime');
  }

  /** The environment of a launcher that uses only this sandbox. */
  env(extra = {}) {
    return {
      ...process.env,
      QUILMOR_DATA_DIR: this.data,
      QUILMOR_LIBRARY_DIR: this.library,
      XDG_CONFIG_HOME: this.config,
      XDG_CACHE_HOME: join(this.root, 'cache'),
      XDG_DATA_HOME: join(this.root, 'share'),
      XDG_RUNTIME_DIR: this.runtime,
      // A store address where nothing listens, unless a test starts one.
      QUILMOR_API: 'http://127.0.0.1:9',
      QUILMOR_NO_BROWSER: '1',
      NO_AT_BRIDGE: '1',
      GSETTINGS_BACKEND: 'memory',
      GIO_USE_VFS: 'local',
      ...extra,
    };
  }

  file(...parts) {
    return join(this.root, ...parts);
  }

  remove() {
    try {
      rmSync(this.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch {
      // A folder left in /tmp is harmless; a cleanup error must not hide the test's own.
    }
  }
}

/** A child process whose output is kept for failure messages. */
export function startProcess(cmd, args, options = {}) {
  const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  child.output = '';
  child.stdout.on('data', (d) => { child.output += d; });
  child.stderr.on('data', (d) => { child.output += d; });
  child.exited = new Promise((res) => child.once('exit', (code, signal) => res({ code, signal })));
  return child;
}

export async function stopProcess(child, { signal = 'SIGTERM', timeout = 10_000 } = {}) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill(signal);
  const done = await Promise.race([child.exited, after(timeout)]);
  if (!done) {
    child.kill('SIGKILL');
    await child.exited;
  }
}

/** Direct children of a process, from /proc. */
export function childPids(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

/** Every process below pid. */
export function descendants(pid) {
  const out = [];
  for (const child of childPids(pid)) out.push(child, ...descendants(child));
  return out;
}

export function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

/** Runs quilmor-cli in the sandbox; resolves with its output, rejects when it fails. */
export async function runCli(sandbox, args, env = {}) {
  const child = startProcess(cliBin, args, { env: sandbox.env(env) });
  const { code, signal } = await child.exited;
  if (code !== 0) throw new Error(`quilmor-cli ${args.join(' ')} ended with ${code ?? signal}:\n${child.output}`);
  return child.output;
}

/** quilmor-devstore on a free port, when it has been built. */
export async function startDevstore(sandbox, args = []) {
  if (!existsSync(devstoreBin)) return null;
  const child = startProcess(devstoreBin, ['--port', '0', '--data', sandbox.file('devstore'), ...args]);
  const port = await waitFor(() => /^(\d+)\s*$/m.exec(child.output)?.[1], { timeout: 30_000, what: 'the store service port' });
  return { child, url: `http://127.0.0.1:${port}` };
}

/** Waits for the processes to end by themselves, then kills what is left. */
export async function killTree(pids, timeout = 15_000) {
  const ended = await waitFor(() => pids.every((p) => !alive(p)), { timeout, what: 'the processes to end' }).catch(() => false);
  if (ended) return;
  for (const p of pids) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {
      // gone
    }
  }
  await waitFor(() => pids.every((p) => !alive(p)), { timeout: 5_000, what: 'killed processes' }).catch(() => {});
}

class WebDriverError extends Error {}

async function wd(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json().catch(() => ({}));
  if (!res.ok) {
    const v = json.value ?? {};
    throw new WebDriverError(`${method} ${path}: ${res.status} ${v.error ?? ''} ${v.message ?? ''}`);
  }
  return json.value;
}

let nextCallId = 1_000_000_000;

/**
 * One launcher under WebKitWebDriver. `launch` starts the driver with the
 * sandbox's environment (the driver passes its own to the launcher).
 */
export class Launcher {
  static async launch(sandbox, { env = {}, args = [], binary = quilmorBin } = {}) {
    const port = await freePort();
    const driver = startProcess('WebKitWebDriver', [`--port=${port}`], { env: sandbox.env(env) });
    const base = `http://127.0.0.1:${port}`;
    try {
      await waitFor(async () => (await wd(base, 'GET', '/status')).ready, { timeout: 30_000, what: 'WebKitWebDriver' });
      const value = await wd(base, 'POST', '/session', {
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
            timeouts: { script: 30_000, pageLoad: LAUNCH_TIMEOUT },
          },
        },
      });
      const launcher = new Launcher(driver, base, value.sessionId, sandbox);
      launcher.pid = childPids(driver.pid).find((p) => readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('quilmor'));
      launcher.mainHandle = await launcher.handle();
      // The document has loaded its relay once the page answers a call.
      await waitFor(async () => (await launcher.invoke('platform')).ok, { timeout: LAUNCH_TIMEOUT, what: 'the bridge' });
      return launcher;
    } catch (e) {
      await stopProcess(driver);
      e.message += `\n--- WebKitWebDriver and launcher output ---\n${driver.output}`;
      throw e;
    }
  }

  constructor(driver, base, id, sandbox) {
    this.driver = driver;
    this.base = base;
    this.id = id;
    this.sandbox = sandbox;
  }

  cmd(method, path, body) {
    return wd(this.base, method, `/session/${this.id}${path}`, body);
  }

  execute(fn, ...args) {
    return this.cmd('POST', '/execute/sync', { script: `return (${fn}).apply(null, arguments)`, args });
  }

  /** fn gets its arguments and, last, the callback that ends the script. */
  executeAsync(fn, ...args) {
    return this.cmd('POST', '/execute/async', { script: `(${fn}).apply(null, arguments)`, args });
  }

  handle() {
    return this.cmd('GET', '/window');
  }

  handles() {
    return this.cmd('GET', '/window/handles');
  }

  switchTo(handle) {
    return this.cmd('POST', '/window', { handle });
  }

  rect() {
    return this.cmd('GET', '/window/rect');
  }

  setRect(rect) {
    return this.cmd('POST', '/window/rect', rect);
  }

  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }

  /**
   * Sends one raw call text through the bridge; resolves with the parsed
   * reply. The reply travels back as text: WebDriver does not keep the order
   * of an object's keys.
   */
  async sendRaw(detail, id) {
    const text = await this.executeAsync(
      (detail, id, done) => {
        const onReply = (e) => {
          let m;
          try {
            m = JSON.parse(e.detail);
          } catch {
            return;
          }
          if (m.id !== id) return;
          window.removeEventListener('quilmor:reply', onReply);
          done(e.detail);
        };
        window.addEventListener('quilmor:reply', onReply);
        window.dispatchEvent(new CustomEvent('quilmor:invoke', { detail }));
      },
      detail,
      id,
    );
    return JSON.parse(text);
  }

  /** Calls a command as the current window: {ok, result} or {ok: false, error}. */
  invoke(cmd, args = {}) {
    const id = nextCallId++;
    return this.sendRaw(JSON.stringify({ id, cmd, args }), id);
  }

  /**
   * Closes the current window with its own window_close. The reply cannot reach a window that
   * is gone by then, so the call is sent without waiting for it.
   */
  async closeWindowByItsPage() {
    const detail = JSON.stringify({ id: nextCallId++, cmd: 'window_close', args: {} });
    await this.execute((detail) => {
      window.dispatchEvent(new CustomEvent('quilmor:invoke', { detail }));
      return true;
    }, detail).catch(() => {});
  }

  /** Starts keeping every event this window's document receives. */
  recordEvents() {
    return this.execute(() => {
      window.__e2eEvents = [];
      window.addEventListener('quilmor:event', (e) => window.__e2eEvents.push(JSON.parse(e.detail)));
      return true;
    });
  }

  events() {
    return this.execute(() => window.__e2eEvents ?? []);
  }

  /** Opens a browser game through open_player and switches to its window. */
  async openPlayer({ slug = 'e2e-game', url, gameId = 'g-1', title = 'E2E Game' }) {
    const before = await this.handles();
    const reply = await this.invoke('open_player', { slug, url, gameId, title });
    if (!reply.ok) throw new Error(`open_player failed: ${reply.error}`);
    const handle = await waitFor(async () => (await this.handles()).find((h) => !before.includes(h)), {
      timeout: LAUNCH_TIMEOUT,
      what: 'the player window',
    });
    await this.switchTo(handle);
    await waitFor(async () => (await this.invoke('platform')).ok, { timeout: LAUNCH_TIMEOUT, what: 'the player window bridge' });
    return handle;
  }

  /** Ends the session, the driver, the launcher and its web processes. */
  async quit() {
    const tree = this.pid ? [this.pid, ...descendants(this.pid)] : [];
    try {
      await Promise.race([this.cmd('DELETE', ''), after(15_000)]);
    } catch {
      // the launcher may have ended already
    }
    await stopProcess(this.driver);
    await killTree(tree);
  }
}

/**
 * A sandbox for one test and a launcher for each body, started one after the
 * other in that sandbox (so a later body sees what an earlier one left).
 */
export async function withLauncher(options, ...bodies) {
  const sandbox = new Sandbox();
  try {
    if (options.before) await options.before(sandbox);
    for (const body of bodies) {
      const launcher = await Launcher.launch(sandbox, options);
      try {
        await body(launcher, sandbox);
      } finally {
        await launcher.quit();
      }
    }
  } finally {
    sandbox.remove();
  }
}
