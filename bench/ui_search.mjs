// The measuring side of bench/ui_search.sh: how long the search page takes to
// draw 500 results in the real window. The store service serves a catalogue
// of 500 games (the sample one, padded with copies that have no builds); the
// launcher goes from the store page to the search page, which asks for every
// game, and the document notes with the Performance API when the answer came
// in, when the result grid was drawn (the page draws the first cards at once
// and the rest as the user scrolls near the end: the grid counts as drawn when
// all 500 are in, or when the first step is in with the "more" sentinel after
// it), when style and layout were done and when the frame after that ran.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { Launcher, Sandbox, startDevstore, stopProcess, waitFor } from '../tests/e2e/lib/harness.mjs';

const RESULTS = 500;
const runs = Number(process.env.QUILMOR_BENCH_RUNS ?? 7);
const here = new URL('.', import.meta.url).pathname;

function bigCatalogue(file) {
  const catalogue = JSON.parse(readFileSync(join(here, '../devstore/catalog.json'), 'utf8'));
  const originals = catalogue.games;
  for (let i = 0; catalogue.games.length < RESULTS; i++) {
    const g = originals[i % originals.length];
    const n = Math.floor(i / originals.length) + 2;
    // Copies carry no builds: packing hundreds of archives would only slow the service's start.
    catalogue.games.push({ ...g, slug: `${g.slug}-${n}`, title: `${g.title} ${n}`, builds: [], web: undefined });
  }
  writeFileSync(file, JSON.stringify(catalogue));
}

// Runs in the page before each navigation to the search page.
function arm() {
  const marks = (window.__bench = {});
  performance.clearMarks();
  performance.clearMeasures();
  const onInvoke = (e) => {
    if (typeof e.detail === 'string' && e.detail.includes('/api/launcher/catalog') && !marks.asked) {
      marks.asked = true;
      performance.mark('asked');
    }
  };
  const onReply = (e) => {
    if (typeof e.detail === 'string' && e.detail.includes(`"total":${500}`) && !marks.answered) {
      marks.answered = true;
      performance.mark('answered');
    }
  };
  // Capture, so that these run before the document's own bridge sees the events.
  window.addEventListener('quilmor:invoke', onInvoke, true);
  window.addEventListener('quilmor:reply', onReply, true);
  const observer = new MutationObserver(() => {
    const drawn = document.querySelectorAll('[data-testid="search-results"] [data-testid="game-card"]').length;
    if (drawn < 500 && !(drawn > 0 && document.querySelector('.grid-more'))) return;
    observer.disconnect();
    performance.mark('in-dom');
    void document.body.offsetHeight; // style and layout, now
    performance.mark('laid-out');
    requestAnimationFrame(() =>
      setTimeout(() => {
        performance.mark('frame');
        window.removeEventListener('quilmor:invoke', onInvoke, true);
        window.removeEventListener('quilmor:reply', onReply, true);
        const m = (name, from, to) => performance.measure(name, from, to).duration;
        marks.result = {
          renderToDom: m('render', 'answered', 'in-dom'),
          renderAndLayout: m('layout', 'answered', 'laid-out'),
          answerToFrame: m('paint', 'answered', 'frame'),
          askToFrame: m('all', 'asked', 'frame'),
        };
      }, 0),
    );
  });
  observer.observe(document.body, { childList: true, subtree: true });
  location.hash = '#/search';
  return true;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const sandbox = new Sandbox();
const file = sandbox.file('catalog-500.json');
bigCatalogue(file);
const store = await startDevstore(sandbox, ['--quiet', '--catalog', file]);
let app;
try {
  app = await Launcher.launch(sandbox, { env: { QUILMOR_API: store.url } });
  const rows = [];
  for (let run = 0; run < runs + 1; run++) {
    await app.execute(() => { location.hash = '#/store'; });
    await waitFor(() => app.execute(() => !!document.querySelector('[data-testid="hero"]')), { timeout: 60_000, what: 'the store page' });
    await app.execute(arm);
    const r = await waitFor(() => app.execute(() => window.__bench?.result), { timeout: 60_000, what: 'the 500 results' });
    // The first run warms caches and the JIT; it is not counted.
    if (run > 0) rows.push(r);
    process.stderr.write(`run ${run}${run ? '' : ' (warm-up)'}: ${Object.entries(r).map(([k, v]) => `${k} ${v.toFixed(1)} ms`).join(', ')}\n`);
  }
  console.log(`search page, ${RESULTS} results, median of ${rows.length} runs:`);
  for (const key of Object.keys(rows[0])) console.log(`  ${key.padEnd(16)} ${median(rows.map((r) => r[key])).toFixed(1)} ms`);
} finally {
  if (app) await app.quit();
  await stopProcess(store.child);
  sandbox.remove();
}
