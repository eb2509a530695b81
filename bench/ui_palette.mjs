// The measuring side of bench/ui_palette.sh: how soon the command palette is on
// screen after Ctrl+K in the real window. WebDriver presses the real keys; the
// document notes the key's time stamp, the moment the palette is in the
// document, and the display frame that follows (requestAnimationFrame runs just
// before the browser paints it). At that frame it also reads the palette's
// opacity: a palette in the document but still transparent is not on screen.
// One frame at 60 Hz is 16.7 ms.
import { Launcher, Sandbox, startDevstore, stopProcess, waitFor } from '../tests/e2e/lib/harness.mjs';
import { KEY, Ui } from '../tests/e2e/lib/ui.mjs';

const runs = Number(process.env.QUILMOR_BENCH_RUNS ?? 15);

// Runs in the page before each Ctrl+K.
function arm() {
  const marks = (window.__bench = {});
  const onKey = (e) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'k' && marks.key === undefined) marks.key = e.timeStamp;
  };
  // Capture, so that this runs before the document's own handler opens the palette.
  window.addEventListener('keydown', onKey, true);
  const observer = new MutationObserver(() => {
    const palette = document.querySelector('[data-testid="palette"]');
    if (!palette) return;
    observer.disconnect();
    marks.inDom = performance.now();
    requestAnimationFrame(() => {
      const frame = performance.now();
      const opacity = Number(getComputedStyle(palette).opacity);
      window.removeEventListener('keydown', onKey, true);
      marks.result = { keyToDom: marks.inDom - marks.key, keyToFrame: frame - marks.key, opacityAtFrame: opacity };
    });
  });
  observer.observe(document.body, { childList: true, subtree: true });
  return true;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const sandbox = new Sandbox();
const store = await startDevstore(sandbox, ['--quiet']);
let app;
try {
  app = await Launcher.launch(sandbox, { env: { QUILMOR_API: store.url } });
  const ui = new Ui(app);
  await waitFor(() => app.execute(() => !!document.querySelector('[data-testid="hero"]')), { timeout: 60_000, what: 'the store page' });
  const rows = [];
  for (let run = 0; run < runs + 1; run++) {
    await app.execute(arm);
    await ui.keys([KEY.Control, 'k']);
    const r = await waitFor(() => app.execute(() => window.__bench?.result), { timeout: 30_000, what: 'the palette' });
    // Closed again for the next run, and the page given a moment to settle.
    await ui.keys(KEY.Escape);
    await waitFor(() => app.execute(() => !document.querySelector('[data-testid="palette"]')), { timeout: 30_000, what: 'the palette to close' });
    await new Promise((done) => setTimeout(done, 300));
    // The first run warms caches and the JIT; it is not counted.
    if (run > 0) rows.push(r);
    process.stderr.write(
      `run ${run}${run ? '' : ' (warm-up)'}: key → in document ${r.keyToDom.toFixed(1)} ms, key → frame ${r.keyToFrame.toFixed(1)} ms, opacity ${r.opacityAtFrame.toFixed(2)}\n`,
    );
  }
  console.log(`command palette after Ctrl+K, median of ${rows.length} runs:`);
  console.log(`  key → in document   ${median(rows.map((r) => r.keyToDom)).toFixed(1)} ms`);
  console.log(`  key → drawn frame   ${median(rows.map((r) => r.keyToFrame)).toFixed(1)} ms (one frame: 16.7 ms)`);
  console.log(`  opacity at frame    ${median(rows.map((r) => r.opacityAtFrame)).toFixed(2)} (lowest ${Math.min(...rows.map((r) => r.opacityAtFrame)).toFixed(2)})`);
} finally {
  if (app) await app.quit();
  await stopProcess(store.child);
  sandbox.remove();
}
