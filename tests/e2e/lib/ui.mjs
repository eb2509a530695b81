// Driving the document as a user does: elements found by CSS selector, real
// clicks and key strokes through WebDriver, and waits that poll the page
// rather than sleep.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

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

// The accessibility checker's own build, read once; the page gets it as a script of its own.
let axeSource = null;
const axeScript = () => (axeSource ??= readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8'));

/** Findings of the accessibility check that block a user rather than inconvenience one. */
const BLOCKING = ['serious', 'critical'];

/**
 * Findings that are not faults, each as { rule, selector } with the reason beside it. None
 * today: an avatar's initials take the text colour that reads on the user's colour, so they
 * are measured like any other text.
 */
const NOT_FAULTS = [];

/** One line per finding: rule, impact, what it asks for, and the elements it names. */
export function describeViolations(where, violations) {
  if (violations.length === 0) return `${where}: no serious or critical accessibility findings`;
  const lines = violations.map((v) => `  ${v.id} (${v.impact}): ${v.help}\n${v.nodes.map((n) => `    ${n.target} — ${n.summary}`).join('\n')}`);
  return `${where}: ${violations.length} accessibility finding(s)\n${lines.join('\n')}`;
}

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

  /**
   * Runs axe-core on the document of the current window and returns its serious and critical
   * violations, each with the rule id, impact, help text and, per element, its selector and
   * what is wrong with it. The checker is loaded into the page on first use; the finite
   * animations are waited out first so that colours are measured at rest.
   */
  async axe() {
    await this.settle();
    const loaded = await this.app.execute(() => typeof window.axe?.run === 'function');
    if (!loaded) await this.app.cmd('POST', '/execute/sync', { script: `${axeScript()}\nreturn typeof window.axe;`, args: [] });
    const result = await this.app.executeAsync((blocking, notFaults, done) => {
      const fault = (rule, el) => !notFaults.some((f) => f.rule === rule && el?.matches?.(f.selector));
      window.axe
        // Frames hold the browser games, documents of their makers rather than of the launcher.
        .run(document, { resultTypes: ['violations'], iframes: false, elementRef: true })
        .then((r) =>
          done(
            r.violations
              .filter((v) => blocking.includes(v.impact))
              .map((v) => ({
                id: v.id,
                impact: v.impact,
                help: v.help,
                nodes: v.nodes
                  .filter((n) => fault(v.id, n.element))
                  .map((n) => ({ target: n.target.join(' '), summary: (n.failureSummary ?? '').replace(/\s+/g, ' ').trim() })),
              }))
              .filter((v) => v.nodes.length > 0),
          ),
        )
        .catch((e) => done({ error: String(e?.stack ?? e) }));
    }, BLOCKING, NOT_FAULTS);
    if (result?.error) throw new Error(`axe-core failed in the page: ${result.error}`);
    return result;
  }

  /** Waits for the finite animations to end (endless ones, spinners, never do). */
  settle() {
    return this.waitPage(
      () => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity),
      [],
      { timeout: 5_000, what: 'animations to end' },
    ).catch(() => {});
  }

  async screenshotTo(path) {
    // A page fades in as it opens: the picture should show the page, not a frame of its entrance.
    await this.settle();
    const png = await this.app.screenshot();
    writeFileSync(path, png);
    return png;
  }
}
