// A sandbox, a quilmor-devstore in it and a launcher talking to that service:
// what every test of a user's flow through the window starts from.
import assert from 'node:assert/strict';

import { Launcher, Sandbox, startDevstore, stopProcess } from './harness.mjs';
import { byTestId, Ui } from './ui.mjs';

/**
 * Runs body(ui, {store, sandbox, app, relaunch}) against a fresh store service
 * started with storeArgs; the store's recent output is added to a failure's
 * message. before(sandbox) runs before anything starts (to seed the data
 * folder); seed({sandbox, store}) runs once the store answers and before the
 * launcher starts (to install games with quilmor-cli, which needs the data
 * folder to itself); relaunch() quits the launcher and starts it again in the same
 * sandbox against the same store, resolving with the new {ui, app}.
 */
export async function withStore({ env = {}, storeArgs = ['--quiet', '--auto-approve'], launch = {}, before, seed } = {}, body) {
  const sandbox = new Sandbox();
  let store = null;
  let app = null;
  try {
    if (before) await before(sandbox);
    store = await startDevstore(sandbox, storeArgs);
    if (seed) await seed({ sandbox, store });
    const start = () => Launcher.launch(sandbox, { ...launch, env: { QUILMOR_API: store.url, ...env } });
    app = await start();
    const relaunch = async () => {
      const old = app;
      app = null;
      await old.quit();
      app = await start();
      return { ui: new Ui(app), app };
    };
    await body(new Ui(app), { store, sandbox, app, relaunch });
  } catch (e) {
    if (store) e.message += `\n--- store service output ---\n${store.child.output.slice(-4000)}`;
    throw e;
  } finally {
    if (app) await app.quit();
    if (store) await stopProcess(store.child);
    sandbox.remove();
  }
}

/** Signs in through the sign-in page; the store approves at the first poll, which the stores
 * of these tests ask for after 3 s (`--poll-interval 3`): long enough for the code to be read
 * on a loaded machine. */
export async function signIn(ui) {
  await ui.click(byTestId('signin-top'));
  await ui.waitPage(() => location.hash === '#/login', [], { what: 'the sign-in route' });
  await ui.waitVisible(byTestId('user-code'));
  const code = (await ui.texts(byTestId('user-code')))[0];
  assert.match(code, /^[A-Z0-9]{4}-[A-Z0-9]{4}$/, `the code shown: ${code}`);
  await ui.waitPage(() => location.hash === '#/library', [], { what: 'the library after signing in' });
  await ui.waitPage((s) => [...document.querySelectorAll(s)].some((t) => t.innerText.includes('👋 Nova Reyes')), [byTestId('toast-ok')], { what: 'the welcome toast' });
  await ui.waitVisible('.tuser');
}
