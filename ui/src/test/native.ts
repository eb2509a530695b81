// The native side of the bridge as the tests play it: it listens for 'quilmor:invoke' and
// answers with 'quilmor:reply', JSON text both ways, exactly as the real relay does.

export type Call = { id: number; cmd: string; args: Record<string, any> };
export type CommandFn = (args: Record<string, any>) => unknown;

/**
 * Throwing a string from a command answers with that error text. A command may answer with a
 * promise, to hold its answer while the test sends the events of a job under way; its
 * rejection answers with the error text.
 */
export type Commands = Record<string, CommandFn>;

let active: ((e: Event) => void) | null = null;

export function installNative(commands: Commands): Call[] {
  uninstallNative();
  const calls: Call[] = [];
  active = (e: Event) => {
    const call = JSON.parse((e as CustomEvent).detail) as Call;
    calls.push(call);
    // The real back end answers on a later turn of the event loop.
    setTimeout(async () => {
      const fn = commands[call.cmd];
      let reply: object;
      if (!fn) {
        reply = { id: call.id, ok: false, error: `command ${call.cmd} not found` };
      } else {
        try {
          const result = fn(call.args);
          reply = { id: call.id, ok: true, result: (result instanceof Promise ? await result : result) ?? null };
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

/**
 * The back end's script that gives a document its first answers, as the document meets it: it
 * answers the first ask alone, with `detail` as it stands. Returns what takes it away.
 */
export function answerFirstAsk(detail: unknown): () => void {
  let left: unknown = detail;
  const onAsk = () => {
    if (left === null) return;
    const text = left;
    left = null;
    window.dispatchEvent(new CustomEvent('quilmor:first-answers', { detail: text }));
  };
  window.addEventListener('quilmor:ask-first-answers', onAsk);
  return () => window.removeEventListener('quilmor:ask-first-answers', onAsk);
}

export function envelope(data: unknown, status = 200, offline = false) {
  return { status, data, offline };
}

/** A promise and its two ends, for a command whose answer the test sends when it chooses. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every pending reply and the work it sets going run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}
