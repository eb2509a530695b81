// The round trip of `quilmor-cli call platform` (a command that only reads, run through the
// launcher when one runs) from process start to exit: forwarded to a running launcher of its data
// folder, and headless in a second data folder that no launcher holds. The two alternate while the
// launcher runs, so that both meet the same machine (the launcher's own painting, whatever else
// runs) and only the way the command takes differs. Run by forward.sh under Xvfb.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';

import { Sandbox, cliBin, descendants, killTree, quilmorBin, startProcess, stopProcess, waitFor } from '../tests/e2e/lib/harness.mjs';

const runs = Number(process.env.QUILMOR_BENCH_RUNS ?? 40);
const args = ['call', 'platform'];

function timeOne(sandbox) {
  const start = process.hrtime.bigint();
  const r = spawnSync(cliBin, args, { env: sandbox.env(), encoding: 'utf8' });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (r.status !== 0) throw new Error(`quilmor-cli ${args.join(' ')} failed: ${r.stderr}`);
  return ms;
}

// The command's own processor time (user + system), as bash's `time` reports it: on a loaded
// machine the wall clock also holds the wait for a processor, which the two ways share unevenly.
function cpuOne(sandbox) {
  const r = spawnSync('bash', ['-c', `TIMEFORMAT='%U %S'; time "$0" "$@" >/dev/null`, cliBin, ...args], { env: sandbox.env(), encoding: 'utf8' });
  const [user, system] = r.stderr.trim().split('\n').pop().split(' ').map(Number);
  return (user + system) * 1000;
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
const row = (name, t) => `${name.padEnd(10)} median ${percentile(t, 50).toFixed(1).padStart(7)} ms   p95 ${percentile(t, 95).toFixed(1).padStart(7)} ms`;

const sandbox = new Sandbox();
const alone = new Sandbox();
let launcher = null;
try {
  launcher = startProcess(quilmorBin, [], { env: sandbox.env() });
  const folder = sandbox.file('runtime', 'com.quilmor.app');
  await waitFor(() => existsSync(folder) && readdirSync(folder).some((f) => f.endsWith('.sock')), { timeout: 60_000, what: 'the launcher' });
  // Listening comes before the data folder is taken; a command in between runs into the lock.
  await waitFor(() => spawnSync(cliBin, args, { env: sandbox.env() }).status === 0, { timeout: 60_000, what: 'the launcher to take commands' });
  const headless = [];
  const forwarded = [];
  for (let i = 0; i < runs + 3; i++) {
    const h = timeOne(alone);
    const f = timeOne(sandbox);
    // The first runs warm the page cache; they are not counted.
    if (i < 3) continue;
    headless.push(h);
    forwarded.push(f);
  }
  headless.sort((a, b) => a - b);
  forwarded.sort((a, b) => a - b);
  const cpu = { headless: [], forwarded: [] };
  for (let i = 0; i < runs; i++) {
    cpu.headless.push(cpuOne(alone));
    cpu.forwarded.push(cpuOne(sandbox));
  }
  cpu.headless.sort((a, b) => a - b);
  cpu.forwarded.sort((a, b) => a - b);
  console.log(`quilmor-cli ${args.join(' ')}, ${runs} runs each, alternating`);
  console.log(row('headless', headless));
  console.log(row('forwarded', forwarded));
  const ratio = percentile(forwarded, 50) / percentile(headless, 50);
  console.log(`forwarded / headless (median): ${ratio.toFixed(2)}  (goal <= 1.20: ${ratio <= 1.2 ? 'met' : 'NOT met'})`);
  console.log(`processor time of the command (user + system), median: headless ${percentile(cpu.headless, 50).toFixed(0)} ms, forwarded ${percentile(cpu.forwarded, 50).toFixed(0)} ms`);
} finally {
  if (launcher) {
    const tree = [launcher.pid, ...descendants(launcher.pid)];
    await stopProcess(launcher);
    await killTree(tree);
  }
  sandbox.remove();
  alone.remove();
}
