// The one module that talks to the back end.
//
// The native relay lives in another script world, so everything crosses as DOM custom events
// whose detail is JSON text (objects would not survive the trip between worlds, and parsing text
// on the native side is far cheaper than walking JavaScript objects):
//   call:   window 'quilmor:invoke'  detail = {"id":N,"cmd":"name","args":{...}}
//   answer: window 'quilmor:reply'   detail = {"id":N,"ok":true,"result":...}
//                                          or {"id":N,"ok":false,"error":"text"}
//   event:  window 'quilmor:event'   detail = {"event":"install-progress","payload":{...}}
// The back end answers every call exactly once, so a pending promise never leaks.

export type Args = Record<string, unknown>;
type Pending = { resolve: (value: unknown) => void; reject: (reason: string) => void };
type Handler = (payload: any) => void;

const pending = new Map<number, Pending>();
const handlers = new Map<string, Set<Handler>>();
let lastId = 0;

function parse(detail: unknown): any {
  if (typeof detail !== 'string') return null;
  try {
    return JSON.parse(detail);
  } catch {
    return null;
  }
}

window.addEventListener('quilmor:reply', (e) => {
  const msg = parse((e as CustomEvent).detail);
  if (!msg || typeof msg.id !== 'number') return;
  const call = pending.get(msg.id);
  if (!call) return;
  pending.delete(msg.id);
  if (msg.ok) call.resolve(msg.result ?? null);
  else call.reject(typeof msg.error === 'string' ? msg.error : String(msg.error ?? 'Error'));
});

window.addEventListener('quilmor:event', (e) => {
  const msg = parse((e as CustomEvent).detail);
  if (!msg || typeof msg.event !== 'string') return;
  const set = handlers.get(msg.event);
  if (!set) return;
  // A copy, so that a handler that unsubscribes itself does not disturb the walk.
  for (const h of [...set]) {
    try {
      h(msg.payload);
    } catch (err) {
      console.error(err);
    }
  }
});

/** Calls a back-end command; rejects with the back end's message text. */
export function invokeCommand<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  const id = ++lastId;
  return new Promise<T>((resolve, reject) => {
    // Registered before dispatching: a relay may answer synchronously.
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    window.dispatchEvent(
      new CustomEvent('quilmor:invoke', { detail: JSON.stringify({ id, cmd, args }) }),
    );
  });
}

/** Subscribes to a back-end event; returns the function that unsubscribes. */
export function listen<T = any>(event: string, handler: (payload: T) => void): () => void {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  const h = handler as Handler;
  set.add(h);
  return () => {
    set!.delete(h);
  };
}
