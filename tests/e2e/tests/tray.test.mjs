// The tray: its menu brings a window hidden by closeToTray back, and quits.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { alive, waitFor, withLauncher } from '../lib/harness.mjs';
import { trayMenu } from '../lib/tray.mjs';

test('the tray menu shows the hidden main window and quits the launcher', { timeout: 180_000 }, async () => {
  await withLauncher({}, async (app) => {
    const current = (await app.invoke('settings_get')).result;
    assert.equal((await app.invoke('settings_set', { settings: { ...current, closeToTray: true } })).ok, true);
    const tray = await trayMenu(app.pid);
    assert.deepEqual(tray.labels, ['Show Quilmor', 'Quit']);

    assert.equal((await app.invoke('window_close')).ok, true);
    await waitFor(async () => (await app.execute(() => document.visibilityState)) === 'hidden', { what: 'the window to hide' });
    await tray.click('Show Quilmor');
    await waitFor(async () => (await app.execute(() => document.visibilityState)) === 'visible', { what: 'the window to show' });

    // Quit ends the process whatever closeToTray says.
    await tray.click('Quit').catch(() => {});
    await waitFor(() => !alive(app.pid), { timeout: 30_000, what: 'the launcher to end' });
  });
});
