// Driving the document as a user does: elements found by CSS selector, real
// clicks and key strokes through WebDriver, and waits that poll the page
// rather than sleep.
import { writeFileSync } from 'node:fs';

import { waitFor } from './harness.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Two cores shared by Xvfb, WebKit and the store service: every wait is long.
export const UI_TIMEOUT = 60_000;

export const byTestId = (id) => `[data-testid="${id}"]`;

/** WebDriver's codes of the keys the tests press. */
export const KEY = {
  Control: '\uE009',
  Enter: '\uE007',
  Escape: '\uE00C',
  ArrowLeft: '\uE012',
  ArrowUp: '\uE013',
  ArrowRight: '\uE014',
  ArrowDown: '\uE015',
};

export class Ui {
  constructor(app) {
    this.app = app;
  }

  /** The first element matching selector (CSS, or XPath when it starts with //), or null. */
  async find(selector) {
    const using = selector.startsWith('//') ? 'xpath' : 'css selector';
    const found = await this.app.cmd('POST', '/elements', { using, value: selector });
    return found.length ? found[0][ELEMENT] : null;
  }

  /** Waits until selector matches a displayed element; returns its id. */
  waitVisible(selector, { timeout = UI_TIMEOUT } = {}) {
    return waitFor(
      async () => {
        const el = await this.find(selector);
        return el && (await this.app.cmd('GET', `/element/${el}/displayed`)) ? el : null;
      },
      { timeout, interval: 150, what: `${selector} to be shown` },
    );
  }

  waitGone(selector, { timeout = UI_TIMEOUT } = {}) {
    return waitFor(async () => (await this.count(selector)) === 0, { timeout, interval: 150, what: `${selector} to go away` });
  }

  /** Polls a function run in the page until it returns something truthy. */
  waitPage(fn, args = [], { timeout = UI_TIMEOUT, what = 'the page' } = {}) {
    return waitFor(() => this.app.execute(fn, ...args), { timeout, interval: 150, what });
  }

  count(selector) {
    return this.app.execute((s) => document.querySelectorAll(s).length, selector);
  }

  /** Text of every element matching selector, as the page lays it out. */
  texts(selector) {
    return this.app.execute((s) => [...document.querySelectorAll(s)].map((e) => e.innerText.trim()), selector);
  }

  attrs(selector, name) {
    return this.app.execute((s, n) => [...document.querySelectorAll(s)].map((e) => e.getAttribute(n)), selector, name);
  }

  async click(selector) {
    const el = await this.waitVisible(selector);
    await this.app.cmd('POST', `/element/${el}/click`, {});
  }

  /**
   * Replaces the field's text with keystrokes (Ctrl+A, Backspace, then the
   * text): WebDriver's own "clear" fires no input event, so the page would
   * never hear of it.
   */
  async type(selector, text) {
    const el = await this.waitVisible(selector);
    await this.app.cmd('POST', `/element/${el}/value`, { text: `\uE009a\uE009\uE003${text}` });
  }

  /**
   * Presses keys on whatever has the focus, as the keyboard would: each entry is one key, or an
   * array of keys held together (a modifier first), released in reverse order.
   */
  async keys(...strokes) {
    const actions = [];
    for (const stroke of strokes) {
      const chord = Array.isArray(stroke) ? stroke : [stroke];
      for (const k of chord) actions.push({ type: 'keyDown', value: k });
      for (const k of [...chord].reverse()) actions.push({ type: 'keyUp', value: k });
    }
    await this.app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  /** Types text into the focused element, key by key. */
  typeKeys(text) {
    return this.keys(...text);
  }

  focusedTestId() {
    return this.app.execute(() => document.activeElement?.dataset.testid ?? null);
  }

  route() {
    return this.app.execute(() => location.hash.slice(1));
  }

  /**
   * Starts noting every value the given attribute takes on elements matching
   * selector, so that a state too brief to poll (a fast download's progress
   * bar) is still seen. Read back with seen(key).
   */
  watch(key, selector, attribute) {
    return this.app.execute(
      (key, selector, attribute) => {
        const seen = (window.__e2eSeen ??= {});
        const list = (seen[key] = []);
        const note = () => {
          for (const el of document.querySelectorAll(selector)) {
            const v = el.getAttribute(attribute) ?? '';
            if (list[list.length - 1] !== v) list.push(v);
          }
        };
        new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true });
        note();
        return true;
      },
      key,
      selector,
      attribute,
    );
  }

  seen(key) {
    return this.app.execute((key) => window.__e2eSeen?.[key] ?? [], key);
  }

  async screenshotTo(path) {
    // A page fades in as it opens: wait for the finite animations to end, so the picture
    // shows the page rather than a frame of its entrance (endless ones, spinners, never end).
    await this.waitPage(
      () => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity),
      [],
      { timeout: 5_000, what: 'animations to end' },
    ).catch(() => {});
    const png = await this.app.screenshot();
    writeFileSync(path, png);
    return png;
  }
}
