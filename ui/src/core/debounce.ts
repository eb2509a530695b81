// One debounce for every field that asks the store as the user types (the search page, the
// palette, the people search): the call runs once the input has been still for `ms`, and a
// call still waiting is dropped, never sent late, when a newer one replaces it or the owner
// goes away.
import { useEffect, useMemo } from 'preact/hooks';

export type Debounced<A extends unknown[]> = {
  (...args: A): void;
  /** Drops the waiting call, if any. */
  cancel(): void;
  /** Runs the waiting call now, if any. */
  flush(): void;
};

export function debounce<A extends unknown[]>(fn: (...args: A) => void, ms: number): Debounced<A> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let waiting: A | null = null;
  const run = () => {
    timer = undefined;
    const args = waiting;
    waiting = null;
    if (args) fn(...args);
  };
  const call = ((...args: A) => {
    waiting = args;
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(run, ms);
  }) as Debounced<A>;
  call.cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    waiting = null;
  };
  call.flush = () => {
    if (timer !== undefined) clearTimeout(timer);
    run();
  };
  return call;
}

/**
 * A debounced function for a component: it always calls the newest `fn` and is cancelled when
 * the component goes away.
 */
export function useDebounced<A extends unknown[]>(fn: (...args: A) => void, ms: number): Debounced<A> {
  const box = useMemo(() => ({ fn }), []);
  box.fn = fn;
  const debounced = useMemo(() => debounce((...args: A) => box.fn(...args), ms), [ms]);
  useEffect(() => () => debounced.cancel(), [debounced]);
  return debounced;
}
