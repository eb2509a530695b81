// The measuring side of bench/ui_pages.sh, in the real launcher window.
//
// Library: the sandbox's registry (installed.json, the back end's own format,
// src/store/installed.cpp) holds 300 games before the launcher starts, so the
// start-up's installed_list fills the interface exactly as on a user's machine.
// The games take their titles, gradients and glyphs from the sample catalogue;
// they have no cover images, which leaves image loading out of the figure:
// covers load lazily and decode off the first frame anyway.
// Each run goes from the store page to "#/library"; the document notes with the
// Performance API when the route changed, when the page's first step of tiles
// was in the DOM (the grid draws the rest as the user scrolls near its end,
// so a run also checks the sentinel that asks for them is there), when style
// and layout were done and when the frame after that ran.
//
// Downloads: 20 downloads, each sent an install-progress event every 150 ms
// (the 20 timers staggered across the 150 ms, as independent jobs would be),
// dispatched inside the page exactly as the native relay does it, while the
// downloads page is shown. Nothing else talks to the page during the interval.
// The share of one core is user + system time from /proc over the wall time:
// for the web process's main thread (/proc/PID/task/PID, where the document's
// script, style, layout and painting run; the goal applies to it) and for the
// whole web process, next to the same figures for the page standing still.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { Launcher, Sandbox, descendants, startDevstore, stopProcess, waitFor } from '../tests/e2e/lib/harness.mjs';

const GAMES = 300;
const DOWNLOADS = 20;
const EVERY_MS = 150;
const runs = Number(process.env.QUILMOR_BENCH_RUNS ?? 7);
const seconds = Number(process.env.QUILMOR_BENCH_SECONDS ?? 10);
const LIBRARY_GOAL_MS = 100;
const DOWNLOADS_GOAL_PCT = 10;
const here = new URL('.', import.meta.url).pathname;

// ---- the sandbox's registry ----------------------------------------------------------------

function writeRegistry(sandbox) {
  const catalogue = JSON.parse(readFileSync(join(here, '../devstore/catalog.json'), 'utf8')).games;
  const now = Math.floor(Date.now() / 1000);
  const registry = {};
  for (let i = 0; i < GAMES; i++) {
    const g = catalogue[i % catalogue.length];
    const n = Math.floor(i / catalogue.length) + 1;
    // Never the catalogue's own slugs: the store knows none of these games, so the check for game
    // updates finds nothing to update (automatic updates are on by default) and nothing downloads.
    const slug = `${g.slug}-${n}`;
    const dir = join(sandbox.library, slug);
    // A small real folder per game, so that disk_usage measures something and keeps the sizes.
    mkdirSync(dir, { recursive: true });
    const size = 4096 * (1 + (i % 16));
    writeFileSync(join(dir, 'game.bin'), Buffer.alloc(size));
    registry[slug] = {
      gameId: `bench-${i}`,
      slug,
      title: n === 1 ? g.title : `${g.title} ${n}`,
      version: g.version ?? '1.0.0',
      buildId: `build-${i}`,
      platform: 'LINUX',
      dir,
      exe: join(dir, 'game.bin'),
      sizeBytes: size,
      installedAt: now - 86_400 * 30,
      // Two in three have been played, at different times; the rest sort by title at the end.
      playtimeSeconds: i % 3 === 2 ? 0 : 600 * (i + 1),
      lastPlayedAt: i % 3 === 2 ? 0 : now - 3_600 * (i + 1),
      pendingPlaytime: 0,
      coverUrl: null,
      coverGradient: g.gradient,
      glyph: g.glyph,
    };
  }
  writeFileSync(join(sandbox.data, 'installed.json'), JSON.stringify(registry, null, 2));
  return Object.keys(registry);
}

// ---- processes ---------------------------------------------------------------------------

let clockTicks = 100;
try {
  clockTicks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
} catch {
  // 100 on every Linux this runs on
}

/** Processor seconds of a process, or with `thread` of its main thread alone. */
function cpuSeconds(pid, thread = false) {
  try {
    const stat = readFileSync(thread ? `/proc/${pid}/task/${pid}/stat` : `/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of stat: utime and stime, in clock ticks.
    return (Number(f[11]) + Number(f[12])) / clockTicks;
  } catch {
    return 0;
  }
}

function webProcesses(root) {
  return descendants(root).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('WebKitWebProcess');
    } catch {
      return false;
    }
  });
}

/**
 * Percent of one core over `ms`: the web processes' main threads and the web processes whole
 * (there is one while only the main window is open), and the launcher process.
 */
async function coreShare(app, ms) {
  const web = webProcesses(app.pid);
  const sample = () => ({
    at: performance.now(),
    main: web.reduce((sum, p) => sum + cpuSeconds(p, true), 0),
    web: web.reduce((sum, p) => sum + cpuSeconds(p), 0),
    ui: cpuSeconds(app.pid),
  });
  const a = sample();
  await sleep(ms);
  const b = sample();
  const share = (key) => ((b[key] - a[key]) / ((b.at - a.at) / 1000)) * 100;
  return { main: share('main'), web: share('web'), ui: share('ui'), webProcesses: web.length };
}

/** Waits until the document has sent no bridge call for two seconds (start-up's background work done). */
async function bridgeQuiet(app) {
  await app.execute(() => {
    window.__lastCall = performance.now();
    window.addEventListener('quilmor:invoke', () => { window.__lastCall = performance.now(); }, true);
    return true;
  });
  await sleep(3000);
  await waitFor(() => app.execute(() => performance.now() - window.__lastCall > 2000), {
    timeout: 120_000,
    interval: 500,
    what: 'the start-up’s background calls to end',
  });
}

// ---- in the page: library ------------------------------------------------------------------

// Runs in the page before each navigation to the library.
function armLibrary(games) {
  const marks = (window.__bench = {});
  performance.clearMarks();
  performance.clearMeasures();
  const tiles = () => document.querySelectorAll('[data-testid="installed-list"] [data-testid="lib-tile"]').length;
  // Everything, or the first step with the sentinel that brings the rest on scrolling.
  const drawn = () => {
    const n = tiles();
    return n >= games || (n > 0 && document.querySelector('[data-testid="installed-list"] + .grid-more') !== null);
  };
  const observer = new MutationObserver(() => {
    if (!drawn()) return;
    observer.disconnect();
    performance.mark('in-dom');
    void document.body.offsetHeight; // style and layout, now
    performance.mark('laid-out');
    requestAnimationFrame(() =>
      setTimeout(() => {
        performance.mark('frame');
        const m = (name, from, to) => performance.measure(name, from, to).duration;
        marks.result = {
          routeToDom: m('render', 'route', 'in-dom'),
          routeToLayout: m('layout', 'route', 'laid-out'),
          routeToFrame: m('paint', 'route', 'frame'),
        };
      }, 0),
    );
  });
  observer.observe(document.body, { childList: true, subtree: true });
  performance.mark('route');
  location.hash = '#/library';
  return true;
}

// ---- in the page: downloads ----------------------------------------------------------------

// Lists the downloads with one event each, so that the page shows its rows; `run` then starts one
// timer per download, each every `every` ms, the timers started `every / count` ms apart.
function showDownloads(slugs) {
  const total = 2 * 1024 ** 3;
  const send = (payload) =>
    window.dispatchEvent(
      new CustomEvent('quilmor:event', { detail: JSON.stringify({ event: 'install-progress', payload }) }),
    );
  const state = (window.__dl = { sent: 0, timers: [] });
  const ticks = slugs.map((slug, i) => {
    const bytesPerSec = (20 + 2 * i) * 1024 * 1024;
    let received = 0;
    const tick = (every) => {
      received = Math.min(total - 1, received + Math.round(bytesPerSec * (every / 1000)));
      send({ slug, phase: 'downloading', received, total, bytesPerSec, message: '' });
      state.sent++;
    };
    tick(150);
    return tick;
  });
  state.run = (every) => {
    ticks.forEach((tick, i) => {
      state.timers.push(
        setTimeout(() => state.timers.push(setInterval(() => tick(every), every)), Math.round((i * every) / ticks.length)),
      );
    });
  };
  state.stop = () => {
    for (const t of state.timers) {
      clearTimeout(t);
      clearInterval(t);
    }
  };
  return true;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// ---- the runs ----------------------------------------------------------------------------

const sandbox = new Sandbox();
const slugs = writeRegistry(sandbox);
// The sample store, when it is built, so that the store page the runs start from shows its home
// as a user sees it rather than the offline notice.
const store = await startDevstore(sandbox, ['--quiet']);
let app;
try {
  app = await Launcher.launch(sandbox, { env: store ? { QUILMOR_API: store.url } : {} });
  // The registry was read: the sidebar lists every game. Then let the start-up's background work
  // (the check for game updates asks the store about each installed game) die down.
  const shown = await waitFor(() => app.execute(() => document.querySelectorAll('.sidegame').length), {
    timeout: 60_000,
    what: 'the installed games in the sidebar',
  });
  if (shown !== GAMES) throw new Error(`the sidebar lists ${shown} games, not ${GAMES}: was the registry refused?`);
  await bridgeQuiet(app);

  // (a) the library page
  const rows = [];
  for (let run = 0; run < runs + 1; run++) {
    await app.execute(() => { location.hash = '#/store'; });
    await waitFor(
      () => app.execute(() => !!document.querySelector('main.content [data-testid="hero"], main.content [data-testid="empty"]')),
      { timeout: 60_000, what: 'the store page' },
    );
    await sleep(300);
    await app.execute(armLibrary, GAMES);
    const r = await waitFor(() => app.execute(() => window.__bench?.result), { timeout: 60_000, what: `the ${GAMES} tiles` });
    // The first run warms caches and the JIT; it is not counted.
    if (run > 0) rows.push(r);
    process.stderr.write(`library run ${run}${run ? '' : ' (warm-up)'}: ${Object.entries(r).map(([k, v]) => `${k} ${v.toFixed(1)} ms`).join(', ')}\n`);
  }
  const library = Object.fromEntries(Object.keys(rows[0]).map((k) => [k, median(rows.map((r) => r[k]))]));
  // The figure counts only if the rest really comes: scrolling to the end draws every tile.
  await waitFor(
    () =>
      app.execute((games) => {
        const main = document.querySelector('main.content');
        main.scrollTop = main.scrollHeight;
        return document.querySelectorAll('[data-testid="lib-tile"]').length === games;
      }, GAMES),
    { timeout: 30_000, interval: 200, what: `all ${GAMES} tiles after scrolling` },
  );

  // (b) the downloads page: half updates of installed games, half first installs
  await app.execute(() => { location.hash = '#/downloads'; });
  await waitFor(() => app.execute(() => !!document.querySelector('[data-testid="disk-usage"] .diskbar')), {
    timeout: 60_000,
    what: 'the disk card',
  });
  const jobs = [...slugs.slice(0, DOWNLOADS / 2), ...Array.from({ length: DOWNLOADS / 2 }, (_, i) => `bench-first-${i}`)];
  await app.execute(showDownloads, jobs);
  await waitFor(() => app.execute((n) => document.querySelectorAll('[data-testid="dl-row"]').length === n, DOWNLOADS), {
    what: `${DOWNLOADS} download rows`,
  });
  // The same page standing still: what it costs with no event arriving.
  await sleep(1500);
  const idle = await coreShare(app, 3000);
  await app.execute((every) => window.__dl.run(every), EVERY_MS);
  await sleep(1000);
  const sentBefore = await app.execute(() => window.__dl.sent);
  const busy = await coreShare(app, seconds * 1000);
  const sentAfter = await app.execute(() => window.__dl.sent);
  const check = await app.execute(() => {
    window.__dl.stop();
    return {
      rows: document.querySelectorAll('[data-testid="dl-row"].downloading').length,
      line: document.querySelector('[data-testid="dl-row"] .muted')?.textContent ?? '',
    };
  });
  if (check.rows !== DOWNLOADS) throw new Error(`${check.rows} rows were downloading at the end, not ${DOWNLOADS}`);
  process.stderr.write(`downloads: ${sentAfter - sentBefore} events in ${seconds} s; first row reads "${check.line}"\n`);

  const cell = (s, w) => String(s).padEnd(w);
  const line = (what, value, goal, ok) => console.log(`  ${cell(what, 46)} ${cell(value, 12)} ${cell(goal, 12)} ${ok === undefined ? '' : ok ? 'ok' : 'OVER'}`);
  console.log(`library page, ${GAMES} installed games, median of ${rows.length} runs; downloads page, ${DOWNLOADS} downloads × 1 event / ${EVERY_MS} ms for ${seconds} s:`);
  console.log(`  ${cell('measure', 46)} ${cell('value', 12)} ${cell('goal', 12)}`);
  line('library: route change → tiles in the DOM', `${library.routeToDom.toFixed(1)} ms`, '');
  line('library: route change → style and layout', `${library.routeToLayout.toFixed(1)} ms`, '');
  line('library: route change → next frame', `${library.routeToFrame.toFixed(1)} ms`, `< ${LIBRARY_GOAL_MS} ms`, library.routeToFrame < LIBRARY_GOAL_MS);
  const web = busy.webProcesses > 1 ? `web processes (${busy.webProcesses})` : 'web process';
  line(`downloads: ${web}, main thread, page still`, `${idle.main.toFixed(1)} %`, '');
  line(`downloads: ${web}, main thread, events running`, `${busy.main.toFixed(1)} %`, `< ${DOWNLOADS_GOAL_PCT} %`, busy.main < DOWNLOADS_GOAL_PCT);
  line(`downloads: ${web}, all threads, events running`, `${busy.web.toFixed(1)} %`, '');
  line('downloads: launcher process, events running', `${busy.ui.toFixed(1)} %`, '');
  line('downloads: events delivered per second', ((sentAfter - sentBefore) / seconds).toFixed(0), `${((DOWNLOADS * 1000) / EVERY_MS).toFixed(0)}`);
} finally {
  if (app) await app.quit();
  if (store) await stopProcess(store.child);
  sandbox.remove();
}
