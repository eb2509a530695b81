// Long lists drawn in steps: the first items at once, more each time the end of the list
// comes within a screen or so of the window. A list of hundreds then costs no more to open
// than a short one, and scrolling or arrow keys bring the rest before it is reached.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

/** How many of `total` items to draw, and the sentinel to put after them. */
export function useStepped(total: number, step: number, resetKey: unknown): { shown: number; more: ComponentChildren } {
  const [shown, setShown] = useState(step);
  const sentinel = useRef<HTMLDivElement>(null);
  useEffect(() => setShown(step), [resetKey]);
  useEffect(() => {
    const el = sentinel.current;
    if (!el || shown >= total) return;
    if (typeof IntersectionObserver === 'undefined') {
      setShown(total);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setShown((n) => n + step);
      },
      { rootMargin: '800px 0px' },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [shown, total, resetKey]);
  const more = shown < total ? <div ref={sentinel} class="grid-more" aria-hidden="true" /> : null;
  return { shown, more };
}
