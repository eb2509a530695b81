// The emoji and symbols of the interface are drawn from the faces built into the launcher,
// never as the empty box of a character no font has: this machine has no emoji font, so
// without them every glyph cover of the store page would be that box.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { test } from 'node:test';

import { devstoreBin } from '../lib/harness.mjs';
import { decodePng } from '../lib/png.mjs';
import { withStore } from '../lib/store.mjs';
import { byTestId } from '../lib/ui.mjs';

const skip = existsSync(devstoreBin) ? false : 'quilmor-devstore is not built';

// An unassigned code point: no font has it, so it is drawn as the missing-glyph box.
const NO_GLYPH = '\u0378';

/** Every element's box as drawn in a fresh screenshot, as rows of pixels. */
async function drawn(app, rects) {
  const png = decodePng(await app.screenshot());
  return rects.map(({ x, y, w, h }) => {
    const px = [];
    for (let j = Math.max(0, Math.floor(y)); j < Math.min(png.height, Math.ceil(y + h)); j++) {
      for (let i = Math.max(0, Math.floor(x)); i < Math.min(png.width, Math.ceil(x + w)); i++) px.push(png.pixel(i, j).join(','));
    }
    return px;
  });
}

function differingShare(a, b) {
  let n = 0;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) n++;
  return n / a.length;
}

/**
 * Draws each element matching selector as the page has it, then with its text replaced by a
 * character no font has, and returns each one's text with the share of its pixels that changed.
 */
async function compareWithMissingGlyph(ui, app, selector) {
  await app.executeAsync((done) => document.fonts.ready.then(() => done(true)));
  const boxes = await app.execute(
    (sel) =>
      [...document.querySelectorAll(sel)].map((e) => {
        const r = e.getBoundingClientRect();
        return { text: e.textContent, x: r.x, y: r.y, w: r.width, h: r.height };
      }),
    selector,
  );
  assert.ok(boxes.length > 0, `nothing matches ${selector}`);
  const real = await drawn(app, boxes);
  await app.execute(
    (sel, missing) => {
      for (const e of document.querySelectorAll(sel)) e.textContent = missing;
    },
    selector,
    NO_GLYPH,
  );
  await app.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
  const box = await drawn(app, boxes);
  return boxes.map((b, i) => ({ text: b.text, changed: differingShare(real[i], box[i]) }));
}

test('the glyph covers of the store page and the navigation icons are drawn, not empty boxes', { skip, timeout: 240_000 }, async () => {
  await withStore({}, async (ui, { app }) => {
    await ui.find(byTestId('game-card'));
    await ui.waitPage(() => document.querySelectorAll('.cover .glyph').length > 0, [], { what: 'games with glyph covers' });
    for (const selector of ['.cover .glyph', '.nic']) {
      const results = await compareWithMissingGlyph(ui, app, selector);
      // An emoji or symbol and the missing-glyph box share few pixels; the same box drawn
      // twice shares all of them.
      const boxes = results.filter((r) => r.changed < 0.05);
      assert.deepEqual(boxes, [], `drawn as the missing-glyph box (${selector})`);
    }
  });
});
