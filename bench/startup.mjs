// The measuring side of bench/startup.sh. Both programs are started by
// WebKitWebDriver with --automation, the same way, through a wrapper that
// notes the time just before it execs them; the document itself tells when
// it first painted (Paint Timing), and /proc tells the memory of the tree.
import { chmodSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  Sandbox,
  after,
  descendants,
  freePort,
  killTree,
  startDevstore,
  startProcess,
  stopProcess,
  waitFor,
} from '../tests/e2e/lib/harness.mjs';

const buildDir = process.argv[2];
const runs = Number(process.env.QUILMOR_BENCH_RUNS ?? 5);
const minimalBin = join(buildDir, 'bench/startup-minimal-webkit');
const programs = [
  { name: 'minimal WebKitGTK window', bin: minimalBin },
  { name: 'quilmor', bin: join(buildDir, 'src/shell/quilmor') },
  // With the local store answering: the store page's cards are the content a user waits for.
  { name: 'quilmor with a store', bin: join(buildDir, 'src/shell/quilmor'), store: true },
  // quilmor paints its pages on the processor (see prepare_web_engine); the
  // same window painted that way shows what the interface itself costs.
  { name: 'minimal, painted on the CPU', bin: minimalBin, env: { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' } },
];

async function wd(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body ? { 'content-type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

function pssKiB(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function cpuTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]);
  } catch {
    return 0;
  }
}

async function measure(program) {
  const sandbox = new Sandbox();
  const store = program.store ? await startDevstore(sandbox) : null;
  if (program.store && !store) throw new Error('quilmor-devstore is not built');
  const stamp = sandbox.file('started');
  const wrapper = sandbox.file('start.sh');
  writeFileSync(wrapper, `#!/bin/sh\ndate +%s%N > '${stamp}'\nexec '${program.bin}' "$@"\n`);
  chmodSync(wrapper, 0o755);
  const port = await freePort();
  const env = { ...(program.env ?? {}), ...(store ? { QUILMOR_API: store.url } : {}) };
  const driver = startProcess('WebKitWebDriver', [`--port=${port}`], { env: sandbox.env(env) });
  const base = `http://127.0.0.1:${port}`;
  let tree = [];
  try {
    await waitFor(async () => (await wd(base, 'GET', '/status')).ready, { what: 'WebKitWebDriver' });
    const session = await wd(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] } } },
    });
    const exec = (script) => wd(base, 'POST', `/session/${session.sessionId}/execute/sync`, { script, args: [] });
    const paintedAt = await waitFor(
      () => exec(`const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
                  return p ? performance.timeOrigin + p.startTime : null;`),
      { timeout: 60_000, interval: 50, what: 'the first contentful paint' },
    );
    // The store's cards: the page notes the time it first finds one (polled every 20 ms).
    const contentAt = program.store
      ? await waitFor(
          () => exec(`return document.querySelector('[data-testid="game-card"]') ? performance.timeOrigin + performance.now() : null;`),
          { timeout: 60_000, interval: 20, what: 'the store page’s cards' },
        )
      : null;
    const startedAt = Number(readFileSync(stamp, 'utf8').trim()) / 1e6;
    const root = waitFor(() => descendants(driver.pid)[0], { what: 'the program' });
    const pid = await root;
    // Idle: the whole tree used (almost) no processor time for a second.
    await after(2000);
    let last = -1;
    for (let i = 0; i < 15; i++) {
      tree = [pid, ...descendants(pid)];
      const ticks = tree.reduce((sum, p) => sum + cpuTicks(p), 0);
      if (last >= 0 && ticks - last <= 2) break;
      last = ticks;
      await after(1000);
    }
    tree = [pid, ...descendants(pid)];
    const pss = tree.reduce((sum, p) => sum + pssKiB(p), 0);
    if (process.env.QUILMOR_BENCH_VERBOSE) {
      for (const p of tree) console.error(`  ${readFileSync(`/proc/${p}/comm`, 'utf8').trim()}: ${(pssKiB(p) / 1024).toFixed(1)} MiB`);
    }
    await Promise.race([wd(base, 'DELETE', `/session/${session.sessionId}`).catch(() => {}), after(10_000)]);
    return {
      firstPaintMs: paintedAt - startedAt,
      contentMs: contentAt === null ? null : contentAt - startedAt,
      pssMiB: pss / 1024,
      processes: tree.length,
    };
  } finally {
    await stopProcess(driver);
    await killTree(tree, 10_000);
    if (store) await stopProcess(store.child);
    sandbox.remove();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const results = new Map(programs.map((p) => [p.name, []]));
// Interleaved, so that a slow spell of the machine hurts both alike.
for (let i = 0; i < runs; i++) {
  for (const p of programs) {
    const r = await measure(p);
    results.get(p.name).push(r);
    const content = r.contentMs === null ? '' : `, store content ${r.contentMs.toFixed(0)} ms`;
    console.error(`run ${i + 1}/${runs} ${p.name}: first paint ${r.firstPaintMs.toFixed(0)} ms${content}, PSS ${r.pssMiB.toFixed(1)} MiB in ${r.processes} processes`);
  }
}

const summary = programs.map((p) => {
  const rs = results.get(p.name);
  const content = rs[0].contentMs === null ? null : median(rs.map((r) => r.contentMs));
  return { name: p.name, paint: median(rs.map((r) => r.firstPaintMs)), content, pss: median(rs.map((r) => r.pssMiB)), processes: rs[0].processes };
});
const [minimal, quilmor, withStore, minimalCpu] = summary;
console.log(`startup, median of ${runs} under Xvfb`);
console.log('program                      first paint    idle PSS (tree)');
for (const s of summary) console.log(`${s.name.padEnd(28)} ${s.paint.toFixed(0).padStart(8)} ms  ${s.pss.toFixed(1).padStart(9)} MiB (${s.processes} processes)`);
const ratio = quilmor.paint / minimal.paint;
const extra = quilmor.pss - minimal.pss;
console.log(`first paint: ${ratio.toFixed(2)} × the minimal window (goal ≤ 1.20): ${ratio <= 1.2 ? 'met' : 'MISSED'}`);
console.log(`idle PSS: ${extra >= 0 ? '+' : ''}${extra.toFixed(1)} MiB over the minimal window (goal ≤ +25): ${extra <= 25 ? 'met' : 'MISSED'}`);
console.log(`launch → store content (the first game card, local store): ${withStore.content.toFixed(0)} ms; first paint with the store ${(withStore.paint / minimal.paint).toFixed(2)} ×, idle PSS ${(withStore.pss - minimal.pss).toFixed(1)} MiB over the minimal window`);
const sameMode = quilmor.pss - minimalCpu.pss;
console.log(`for reference, over the minimal window painted the same way: ${sameMode >= 0 ? '+' : ''}${sameMode.toFixed(1)} MiB, first paint ${(quilmor.paint / minimalCpu.paint).toFixed(2)} ×`);
