// A sandbox, a quilmor-devstore in it and a launcher talking to that service:
// what every test of a user's flow through the window starts from.
import { Launcher, Sandbox, startDevstore, stopProcess } from './harness.mjs';
import { Ui } from './ui.mjs';

/**
 * Runs body(ui, {store, sandbox, app}) against a fresh store service started
 * with storeArgs; the store's recent output is added to a failure's message.
 */
export async function withStore({ env = {}, storeArgs = ['--quiet', '--auto-approve'], launch = {} } = {}, body) {
  const sandbox = new Sandbox();
  let store = null;
  let app = null;
  try {
    store = await startDevstore(sandbox, storeArgs);
    app = await Launcher.launch(sandbox, { ...launch, env: { QUILMOR_API: store.url, ...env } });
    await body(new Ui(app), { store, sandbox, app });
  } catch (e) {
    if (store) e.message += `\n--- store service output ---\n${store.child.output.slice(-4000)}`;
    throw e;
  } finally {
    if (app) await app.quit();
    if (store) await stopProcess(store.child);
    sandbox.remove();
  }
}
