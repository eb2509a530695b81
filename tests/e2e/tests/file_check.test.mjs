// Checking an installed game's files from its page, against a real
// quilmor-devstore: a damaged file is found and named, Repair fetches it again
// byte for byte, and what the game wrote itself (a save) is neither reported,
// touched by the repair, nor forgotten by the uninstall dialog.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync, utimesSync, writeFileSync, mkdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { test } from 'node:test';

import { devstoreBin, waitFor } from '../lib/harness.mjs';
import { withStore } from '../lib/store.mjs';
import { byTestId } from '../lib/ui.mjs';

const skip = existsSync(devstoreBin) ? false : 'quilmor-devstore is not built';

// The store service packs its builds from this catalogue: what the Linux build holds is known
// without asking the launcher.
const catalog = JSON.parse(readFileSync(new URL('../../../devstore/catalog.json', import.meta.url), 'utf8'));

/** The paths a game's Linux build unpacks to, sorted. */
function linuxBuildFiles(slug) {
  const build = catalog.games.find((g) => g.slug === slug).builds.find((b) => b.platform === 'LINUX');
  return build.files.map((f) => f.path).sort();
}

// The launcher's mark on a folder it installed: neither the build's file nor the game's.
const MARKER = '.quilmor';

/** Every regular file below dir, as paths relative to it with forward slashes, sorted. */
function filesBelow(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out.push(relative(dir, p));
    }
  };
  walk(dir);
  return out.sort();
}

/** Waits until the element's whole text is exactly `want`. */
function waitText(ui, selector, want, what) {
  return ui.waitPage((s, w) => document.querySelector(s)?.innerText.trim() === w, [selector, want], { what: `${what}: "${want}"` });
}

test('Verify finds exactly the damaged file, Repair restores its bytes and leaves the saves alone; uninstall counts the saves', { skip, timeout: 180_000 }, async () => {
  await withStore({}, async (ui, { sandbox }) => {
    // A zip build of three files for Linux, unpacked into the library.
    const slug = 'ember-drift';
    await ui.waitVisible(byTestId('hero'));
    await ui.app.execute((slug) => { location.hash = `#/game/${slug}`; }, slug);
    await waitText(ui, byTestId('game-title'), 'Ember Drift', 'the game page');
    await ui.click(byTestId('install'));
    await ui.waitVisible(byTestId('play'));
    await ui.waitVisible(byTestId('verify'));
    // The "ready to play" notice sits over the foot of the installed panel, where Repair will
    // appear; a user reads it and it goes. It may have come and gone already on a slow machine.
    await ui.waitVisible(byTestId('toast-ok'), { timeout: 10_000 }).catch(() => {});
    await ui.waitGone(byTestId('toast-ok'));

    const gameDir = join(sandbox.library, slug);
    const installed = linuxBuildFiles(slug);
    assert.deepEqual(filesBelow(gameDir), [MARKER, ...installed].sort(), 'the files installed');
    const victim = 'EmberDrift.x86_64';
    const victimPath = join(gameDir, victim);
    const good = readFileSync(victimPath);
    const goodStat = statSync(victimPath);
    assert.ok(good.length > 4096, `the game program is only ${good.length} bytes`);

    // What the game writes for itself: never the build's, so never "damaged" and never repaired away.
    const save = Buffer.from('slot 1 · island-2 · 3 beacons lit\n');
    mkdirSync(join(gameDir, 'saves'));
    writeFileSync(join(gameDir, 'saves', 'slot1.sav'), save);

    // Rot in the middle of the program: same size, same mode, same time, other bytes. Only
    // reading every byte can find it.
    const bad = Buffer.from(good);
    for (let i = 0; i < 16; i++) bad[(good.length >> 1) + i] ^= 0xff;
    writeFileSync(victimPath, bad);
    utimesSync(victimPath, goodStat.atime, goodStat.mtime);
    assert.equal(statSync(victimPath).size, good.length);

    // The checks report through the install events, as the downloads page follows them.
    await ui.app.recordEvents();
    const phases = async () => (await ui.app.events())
      .filter((e) => e.event === 'install-progress' && e.payload.slug === slug)
      .map((e) => e.payload.phase);

    await ui.click(byTestId('verify'));
    await waitText(ui, byTestId('damaged-count'), '1 file is damaged', 'the damage count');
    const listed = await ui.app.execute((s) =>
      [...document.querySelectorAll(s)].map((li) => [...li.children].map((c) => c.innerText.trim())), `${byTestId('damaged')} li`);
    assert.deepEqual(listed, [[victim, 'changed']], 'the damaged files listed');
    assert.equal(await ui.count(byTestId('check-summary')), 0);
    const verifyPhases = await waitFor(async () => { const p = await phases(); return p.at(-1) === 'verified' && p; }, { what: 'the verify to close' });
    assert.ok(verifyPhases.includes('verifying') && verifyPhases.at(-1) === 'verified', `phases of the verify: ${verifyPhases}`);

    // Repair: the page says how many, the bytes are the build's again, the save is as it was.
    await ui.click(byTestId('repair'));
    await waitText(ui, byTestId('check-summary'), 'Repaired 1 file', 'the repair result');
    const repairPhases = (await waitFor(async () => { const p = await phases(); return p.at(-1) === 'repaired' && p; }, { what: 'the repair to close' })).slice(verifyPhases.length);
    assert.ok(repairPhases.includes('repairing') && repairPhases.at(-1) === 'repaired', `phases of the repair: ${repairPhases}`);
    assert.equal(await ui.count(byTestId('repair')), 0, 'Repair stays offered after the repair');
    assert.equal(await ui.count(byTestId('damaged')), 0, 'the damage list stays after the repair');
    assert.ok(readFileSync(victimPath).equals(good), `${victim} differs from the build after the repair`);
    assert.equal(statSync(victimPath).mode, goodStat.mode, `the mode of ${victim} after the repair`);
    assert.ok(readFileSync(join(gameDir, 'saves', 'slot1.sav')).equals(save), 'the save changed');
    // Nothing left behind by the repair, nothing lost.
    assert.deepEqual(filesBelow(gameDir), [MARKER, ...installed, 'saves/slot1.sav'].sort());

    // A second look finds every file of the build as installed, and the save is not one of them.
    await ui.click(byTestId('verify'));
    await waitText(ui, byTestId('check-summary'), `All ${installed.length} files are as installed`, 'the second verify');
    assert.equal(await ui.count(byTestId('damaged')), 0);

    // The uninstall dialog counts the save among what goes with the game, and the uninstall
    // does take it.
    await ui.click(byTestId('uninstall'));
    await ui.waitVisible('.modal');
    await waitText(ui, byTestId('user-files'), `Also deletes 1 file the game made (${save.length} B), such as saves.`, 'the user-files sentence');
    await ui.click(byTestId('confirm-uninstall'));
    await ui.waitGone('.modal');
    await ui.waitVisible(byTestId('install'));
    assert.ok(!existsSync(gameDir), `${gameDir} is still there`);
  });
});
