// A Windows-only game in the real window, through the system's Wine: its page offers the Windows
// build, the first start prepares the game's Wine folder, the game plays and keeps its save in
// that folder; without Wine the page says what is missing, and a runner that fails has its words
// shown on the page within seconds. QUILMOR_SHOTS_DIR, when set, receives a picture of each
// state in English and Czech.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { devstoreBin, runCli } from '../lib/harness.mjs';
import { withStore } from '../lib/store.mjs';
import { byTestId } from '../lib/ui.mjs';

const skip = existsSync(devstoreBin) ? false : 'quilmor-devstore is not built';
const slug = 'harbor-lights';
const shots = process.env.QUILMOR_SHOTS_DIR;

async function openGame(ui) {
  await ui.app.execute((slug) => { location.hash = `#/game/${slug}`; }, slug);
  await ui.waitPage((s) => document.querySelector(s)?.innerText.trim() === 'Harbor Lights', [byTestId('game-title')], { what: 'the game page' });
}

async function setLanguage(ui, lang) {
  await ui.app.execute(() => { location.hash = '#/settings'; });
  await ui.click(byTestId(`lang-${lang}`));
  await ui.waitPage((l) => document.documentElement.lang === l || document.querySelector(`[data-testid="lang-${l}"].on`), [lang], { what: `the language ${lang}` });
  await openGame(ui);
}

/** A picture of the page in English and in Czech, when pictures are asked for; the page ends in English. */
async function shoot(ui, name, ready) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  for (const lang of ['en', 'cz']) {
    await setLanguage(ui, lang);
    await ui.waitVisible(ready);
    await ui.screenshotTo(join(shots, `${name}-${lang}.png`));
  }
  await setLanguage(ui, 'en');
}

/** The save the demo game keeps in its %APPDATA%, inside the game's Wine folder. */
function saveIn(prefix) {
  const users = join(prefix, 'drive_c', 'users');
  if (!existsSync(users)) return null;
  for (const user of readdirSync(users)) {
    const file = join(users, user, 'AppData', 'Roaming', 'QuilmorDemo', 'save.txt');
    if (existsSync(file)) return readFileSync(file, 'utf8');
  }
  return null;
}

test('a Windows-only game installs from its page and plays through Wine, its save in its own Wine folder', { skip, timeout: 300_000 }, async () => {
  await withStore({ env: { QUILMOR_DEMO_AUTOQUIT: '3.5' } }, async (ui, { sandbox }) => {
    await ui.waitVisible(byTestId('hero'));
    await openGame(ui);
    await ui.waitVisible(byTestId('install'));
    assert.match((await ui.texts(byTestId('install')))[0], /^⬇ Install \(Windows build, runs with Wine\)\s+\d/);
    await shoot(ui, 'runner-found', byTestId('install'));

    await ui.click(byTestId('install'));
    await ui.waitVisible(byTestId('play'));
    assert.deepEqual(await ui.texts(byTestId('installed-platform')), ['Windows build · Wine']);

    // The first start prepares the Wine folder, which the button says while it lasts.
    await ui.watch('preparing', byTestId('wine-preparing'), 'data-testid');
    await ui.click(byTestId('play'));
    await ui.waitVisible(byTestId('wine-preparing'));
    await shoot(ui, 'preparing', byTestId('wine-preparing'));
    await ui.waitVisible(byTestId('running'), { timeout: 180_000 });
    await ui.waitPage(
      (s) => [...document.querySelectorAll(s)].some((t) => t.innerText.includes('Harbor Lights') && /Played/.test(t.innerText)),
      [byTestId('toast-info')],
      { what: 'the session toast', timeout: 60_000 },
    );
    assert.deepEqual(await ui.seen('preparing'), ['wine-preparing']);
    assert.equal(await ui.count(byTestId('launch-failure')), 0);
    const prefix = join(sandbox.data, 'prefixes', slug);
    assert.equal(saveIn(prefix), 'runs=1\r\n');
    assert.ok(existsSync(join(sandbox.library, slug, 'HarborLights', 'last-run.txt')));

    // Uninstall keeps the Wine folder, and the save in it, unless told otherwise.
    await ui.waitGone(byTestId('toast-info'));
    await ui.click(byTestId('uninstall'));
    assert.equal(await ui.app.execute((s) => document.querySelector(s)?.checked, byTestId('keep-wine-folder')), true);
    await ui.click(byTestId('confirm-uninstall'));
    await ui.waitVisible(byTestId('install'));
    assert.equal(saveIn(prefix), 'runs=1\r\n');
  });
});

test('without Wine the page says what is missing; a runner that fails has its words on the page', { skip, timeout: 180_000 }, async () => {
  const runner = { path: '' };
  // No wine on PATH for this launcher: a folder holding only the WebDriver that drives it.
  const bin = mkdtempSync(join(tmpdir(), 'quilmor-e2e-bin-'));
  const driver = execFileSync('sh', ['-c', 'command -v WebKitWebDriver'], { encoding: 'utf8' }).trim();
  symlinkSync(driver, join(bin, 'WebKitWebDriver'));
  try {
    await withNoWine(bin, runner);
  } finally {
    rmSync(bin, { recursive: true, force: true });
  }
});

async function withNoWine(bin, runner) {
  await withStore(
    {
      env: { PATH: bin },
      // Installed beforehand with Wine found, then the record names a runner that gives up at once.
      seed: async ({ sandbox, store }) => {
        await runCli(sandbox, ['install', slug], { QUILMOR_API: store.url });
        runner.path = sandbox.file('bad-runner');
        writeFileSync(runner.path, "#!/bin/sh\necho 'wine: could not load kernel32.dll, status c0000135'\nexit 1\n");
        chmodSync(runner.path, 0o755);
        const file = join(sandbox.data, 'installed.json');
        const registry = JSON.parse(readFileSync(file, 'utf8'));
        registry[slug].runner = runner.path;
        writeFileSync(file, JSON.stringify(registry, null, 2));
      },
    },
    async (ui) => {
      await ui.waitVisible(byTestId('hero'));
      // An installed Windows game starts with its own runner; Play shows what that runner said.
      await openGame(ui);
      const started = Date.now();
      await ui.click(byTestId('play'));
      await ui.waitVisible(byTestId('launch-failure'), { timeout: 3_000 });
      assert.ok(Date.now() - started < 3_000, `the failure took ${Date.now() - started} ms`);
      const said = (await ui.texts(`${byTestId('launch-failure')} pre`))[0];
      assert.match(said, /Wine could not prepare the game’s folder \(exit code 1\)/);
      assert.match(said, /could not load kernel32\.dll/);
      await ui.waitVisible(byTestId('play'));
      assert.equal(await ui.count(byTestId('running')), 0);
      await shoot(ui, 'failed', byTestId('launch-failure'));

      // Once it is gone, the game is offered as the machine can play it: not at all, and why. The
      // failure's notice sits over the installed panel's lower buttons while it shows.
      await ui.waitGone(byTestId('toast-err'));
      await ui.click(byTestId('uninstall'));
      await ui.click(byTestId('confirm-uninstall'));
      await ui.waitVisible(byTestId('needs-wine'));
      assert.deepEqual(await ui.texts(byTestId('needs-wine')), ['Not available for Linux · Windows build needs Wine']);
      assert.deepEqual(await ui.texts(byTestId('wine-hint')), ['Install Wine: sudo apt install wine']);
      await shoot(ui, 'none-found', byTestId('needs-wine'));
    },
  );
}
