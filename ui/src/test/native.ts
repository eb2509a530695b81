// The native side of the bridge as the tests play it: it listens for 'quilmor:invoke' and
// answers with 'quilmor:reply', JSON text both ways, exactly as the real relay does.

export type Call = { id: number; cmd: string; args: Record<string, any> };
export type CommandFn = (args: Record<string, any>) => unknown;

/** Throwing a string from a command answers with that error text. */
export type Commands = Record<string, CommandFn>;

let active: ((e: Event) => void) | null = null;

export function installNative(commands: Commands): Call[] {
  uninstallNative();
  const calls: Call[] = [];
  active = (e: Event) => {
    const call = JSON.parse((e as CustomEvent).detail) as Call;
    calls.push(call);
    // The real back end answers on a later turn of the event loop.
    setTimeout(() => {
      const fn = commands[call.cmd];
      let reply: object;
      if (!fn) {
        reply = { id: call.id, ok: false, error: `command ${call.cmd} not found` };
      } else {
        try {
          reply = { id: call.id, ok: true, result: fn(call.args) ?? null };
        } catch (err) {
          reply = { id: call.id, ok: false, error: String(err) };
        }
      }
      window.dispatchEvent(new CustomEvent('quilmor:reply', { detail: JSON.stringify(reply) }));
    }, 0);
  };
  window.addEventListener('quilmor:invoke', active);
  return calls;
}

export function uninstallNative(): void {
  if (active) window.removeEventListener('quilmor:invoke', active);
  active = null;
}

export function emit(event: string, payload: unknown): void {
  window.dispatchEvent(new CustomEvent('quilmor:event', { detail: JSON.stringify({ event, payload }) }));
}

export function envelope(data: unknown, status = 200, offline = false) {
  return { status, data, offline };
}

/** Lets every pending reply and the work it sets going run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}
