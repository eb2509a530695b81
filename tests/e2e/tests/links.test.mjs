// quilmor:// links and the command line with the window open, against a real launcher and store
// service: a link opens its page or asks, and nothing acts without a click; a link that is none
// only says so; quilmor-cli's writing commands run through the open window.
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { test } from 'node:test';

import { after, cliBin, devstoreBin, quilmorBin, runCli, startProcess } from '../lib/harness.mjs';
import { withStore } from '../lib/store.mjs';
import { byTestId } from '../lib/ui.mjs';

const skip = existsSync(devstoreBin) ? false : 'quilmor-devstore is not built';
const SHOTS = process.env.QUILMOR_SHOTS_DIR ?? null;
const BAD = 'That link can’t be opened';

/** Starts `quilmor URL` as a desktop would, and waits for it to hand the link over and end. */
async function openLink(sandbox, store, url) {
  const second = startProcess(quilmorBin, [url], { env: sandbox.env({ QUILMOR_API: store.url }) });
  const { code } = await second.exited;
  return { code, output: second.output };
}

/** The launcher's socket for the sandbox's data folder (one per data folder). */
function instanceSocket(sandbox) {
  const folder = sandbox.file('runtime', 'com.quilmor.app');
  const name = readdirSync(folder).find((f) => /^instance-[0-9a-f]{16}\.sock$/.test(f));
  assert.ok(name, `no instance socket in ${folder}`);
  return join(folder, name);
}

/** Sends raw lines to the launcher's socket and collects the answers (its events and "alive" left out). */
function talk(path, text, answers) {
  return new Promise((resolve, reject) => {
    const got = [];
    let buffer = '';
    const s = connect(path, () => s.write(text));
    s.setEncoding('utf8');
    s.on('data', (d) => {
      buffer += d;
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 1);
        const answer = JSON.parse(line);
        if (answer.op !== 'alive' && answer.op !== 'event') got.push(answer);
      }
      if (got.length >= answers) {
        s.destroy();
        resolve(got);
      }
    });
    s.on('error', reject);
    s.on('close', () => resolve(got));
  });
}

const toastTexts = (ui) => ui.app.execute(() => [...document.querySelectorAll('[data-testid="toast-err"] b')].map((t) => t.innerText.trim()));

test('links open their pages or ask, a link that is none only says so, and nothing acts without a click', { skip, timeout: 300_000 }, async () => {
  const slug = 'pocket-pilot';
  await withStore(
    {
      // The game is installed before the launcher starts, so that a link may ask to play it.
      seed: async ({ sandbox, store }) => runCli(sandbox, ['install', slug], { QUILMOR_API: store.url }),
    },
    async (ui, { sandbox, store }) => {
      await ui.waitVisible(byTestId('hero'));
      const pages = [
        ['quilmor://library', '#/library'],
        ['quilmor://downloads/', '#/downloads'],
        ['quilmor://friends', '#/friends'],
        ['quilmor://settings', '#/settings'],
        ['quilmor://store', '#/store'],
        [`quilmor://game/${slug}`, `#/game/${slug}`],
        ['quilmor://game/pocket%2Dpilot', `#/game/${slug}`],
      ];
      for (const [url, hash] of pages) {
        const { code, output } = await openLink(sandbox, store, url);
        assert.equal(code, 0, `${url}: ${output}`);
        await ui.waitPage((h) => location.hash === h, [hash], { what: `${url} to open ${hash}` });
      }

      const bad = [
        'quilmor://uninstall/pocket-pilot',
        'quilmor://game/..',
        'quilmor://game/%2E%2E',
        'quilmor://game/a%2Fb',
        'quilmor://game/a%5Cb',
        'quilmor://game/a%00b',
        'quilmor://game/a%0Ab',
        'quilmor://game/%C0%AE%C0%AE',
        'quilmor://game/a%zz',
        'quilmor://game/a/b',
        'quilmor://game/pocket-pilot?ask=install',
        'quilmor://store#x',
        'quilmor://shop',
        'quilmor:store',
        'https://example.com/',
        `quilmor://game/${'a'.repeat(3000)}`,
        `quilmor://install/${'%41'.repeat(700)}`,
      ];
      // Counts the notices as they come, as several may show at once and each goes after a while.
      await ui.app.execute((text) => {
        window.__badLinkToasts = 0;
        new MutationObserver((changes) => {
          for (const c of changes) {
            for (const n of c.addedNodes) {
              if (n.nodeType === 1 && n.matches('[data-testid="toast-err"]') && n.querySelector('b')?.innerText.trim() === text) window.__badLinkToasts++;
            }
          }
        }).observe(document.body, { subtree: true, childList: true });
      }, BAD);
      for (const [i, url] of bad.entries()) {
        const { code, output } = await openLink(sandbox, store, url);
        assert.equal(code, 0, `${url.slice(0, 60)}: ${output}`);
        await ui.waitPage((n) => window.__badLinkToasts === n, [i + 1], { what: `the toast for ${url.slice(0, 60)}` });
        assert.equal(await ui.app.execute(() => location.hash), `#/game/${slug}`, `${url.slice(0, 60)} moved the window`);
      }
      assert.ok((await toastTexts(ui)).every((t) => t === BAD));

      // The questions: each waits for its click, in English and in Czech, and Cancel does nothing.
      const ask = async (url, question, lang) => {
        const { code, output } = await openLink(sandbox, store, url);
        assert.equal(code, 0, output);
        await ui.waitVisible(byTestId('link-question'));
        assert.equal((await ui.texts(byTestId('link-question')))[0], question);
        // The dialog takes the focus once it is drawn, a frame after it shows.
        await ui.waitPage(() => document.activeElement?.getAttribute('data-testid') === 'link-no', [], {
          what: 'the focus on Cancel',
        });
        if (SHOTS) {
          // The dialog drops in over a blurred page, which a window without a GPU takes most of
          // a second to paint: the picture should show the dialog, not the frame before it.
          await ui.settle();
          await after(1500);
          await ui.screenshotTo(join(SHOTS, `${url.includes('install') ? 'install' : 'play'}-${lang}.png`));
        }
        await ui.click(byTestId('link-no'));
        await ui.waitGone(byTestId('link-question'));
        assert.equal(await ui.app.execute(() => location.hash), `#/game/${slug}`);
      };
      await ask(`quilmor://install/${slug}`, 'Install Pocket Pilot?', 'en');
      await ask(`quilmor://play/${slug}`, 'Play Pocket Pilot?', 'en');
      await ui.app.execute(() => { location.hash = '#/settings'; });
      await ui.click(byTestId('lang-cz'));
      await ui.waitPage(() => document.documentElement.lang === 'cs', [], { what: 'the window in Czech' });
      await ask(`quilmor://install/${slug}`, 'Nainstalovat Pocket Pilot?', 'cz');
      await ask(`quilmor://play/${slug}`, 'Hrát Pocket Pilot?', 'cz');

      // Nothing ran and nothing else was installed: the one game is the seeded one, never started.
      assert.deepEqual(readdirSync(sandbox.library).filter((f) => !f.startsWith('.')), [slug]);
      const running = await ui.app.invoke('running');
      assert.equal(running.ok, true);
      assert.deepEqual(running.result, []);
      assert.equal(await ui.count(byTestId('install-progress')), 0);

      // The socket takes only well-formed requests of the launcher's own user, and never the
      // window's own commands.
      const answers = await talk(
        instanceSocket(sandbox),
        'garbage\n{"op":"show","x":1}\n{"op":"hello"}\n{"op":"call","id":1,"window":"main","command":"window_close","args":"{}"}\n',
        4,
      );
      assert.deepEqual(answers.slice(0, 3).map((a) => a.op), ['error', 'error', 'ok']);
      assert.deepEqual(answers[3], { op: 'reply', id: 1, ok: false, text: 'command window_close not found' });
      assert.equal(await ui.count(byTestId('link-question')), 0);
    },
  );
});

test('quilmor-cli install and play --wait run through the open window', { skip, timeout: 300_000 }, async () => {
  const slug = 'pocket-pilot';
  await withStore({ env: { QUILMOR_DEMO_AUTOQUIT: '1', QUILMOR_DEMO_EXIT: '5' } }, async (ui, { sandbox, store }) => {
    await ui.waitVisible(byTestId('hero'));
    await ui.app.execute((slug) => { location.hash = `#/game/${slug}`; }, slug);
    await ui.waitPage((s) => document.querySelector(s)?.innerText.trim() === 'Pocket Pilot', [byTestId('game-title')], { what: 'the game page' });
    await ui.watch('phases', byTestId('install-progress'), 'data-phase');

    const install = startProcess(cliBin, ['install', slug], { env: sandbox.env({ QUILMOR_API: store.url }) });
    const { code } = await install.exited;
    assert.equal(code, 0, install.output);
    // The lines it prints on its own: the job's phases, then the final line.
    const lines = install.output.trim().split('\n');
    assert.equal(lines.at(-1), `Installed ${slug}`, install.output);
    assert.match(lines.at(-2), /^done \d+\/\d+ bytes$/, install.output);
    // The window showed it: its bar moved, the game is in the side bar, and the page offers Play.
    await ui.waitVisible(`.sidegame[href="#/game/${slug}"]`);
    await ui.waitVisible(byTestId('play'));
    const phases = await ui.seen('phases');
    assert.ok(phases.some((p) => ['downloading', 'verifying', 'extracting'].includes(p)), `phases seen: ${phases}`);
    assert.ok(readdirSync(join(sandbox.library, slug)).length > 0);

    // The game ends by itself with exit code 5: --wait hands it on.
    await ui.watch('running', byTestId('running'), 'data-testid');
    const play = startProcess(cliBin, ['play', slug, '--wait'], { env: sandbox.env({ QUILMOR_API: store.url }) });
    const played = await play.exited;
    assert.equal(played.code, 5, play.output);
    assert.match(play.output, new RegExp(`Played ${slug} for \\d+ s \\(exit code 5\\)`));
    assert.deepEqual(await ui.seen('running'), ['running']);

    // Readers still read beside the launcher, without it.
    const list = JSON.parse(await runCli(sandbox, ['call', 'installed_list'], { QUILMOR_API: store.url }));
    assert.equal(list.installed[0].slug, slug);
  });
});
