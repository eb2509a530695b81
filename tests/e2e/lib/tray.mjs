// The tray menu as a tray host sees it: the launcher exports its menu on the
// session bus (com.canonical.dbusmenu), and a host clicks an item by sending
// an "Event". Spoken through gdbus, which GLib's tools provide.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

import { waitFor } from './harness.mjs';

const run = promisify(execFile);
const MENU = '/org/ayatana/NotificationItem/com_quilmor_app/Menu';

const gdbus = async (...args) => (await run('gdbus', ['call', '--session', ...args], { timeout: 20_000 })).stdout;

async function busNameOf(pid) {
  const names = (await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.ListNames'))
    .match(/':[\d.]+'/g)?.map((n) => n.slice(1, -1)) ?? [];
  for (const name of names) {
    const owner = await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name).catch(() => '');
    if (new RegExp(`\\(uint32 ${pid},\\)`).test(owner)) return name;
  }
  return null;
}

/** The tray menu of the launcher with this process id, once it exists. */
export async function trayMenu(pid) {
  const { name, layout } = await waitFor(async () => {
    const name = await busNameOf(pid);
    if (!name) return null;
    const layout = await gdbus('--dest', name, '--object-path', MENU, '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', "['label']");
    return { name, layout };
  }, { timeout: 30_000, interval: 250, what: 'the tray menu on the session bus' });
  const items = [...layout.matchAll(/\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map((m) => ({ id: Number(m[1]), label: m[2] }))
    .filter((i) => i.id !== 0); // the menu's root
  return {
    labels: items.map((i) => i.label),
    async click(label) {
      const item = items.find((i) => i.label === label);
      if (!item) throw new Error(`no tray menu item ${label} in ${JSON.stringify(items)}`);
      await gdbus('--dest', name, '--object-path', MENU, '--method', 'com.canonical.dbusmenu.Event', '--', String(item.id), 'clicked', '<0>', '0');
    },
  };
}
