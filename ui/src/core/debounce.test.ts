import { describe, expect, it, vi } from 'vitest';
import { debounce } from './debounce';

describe('debounce', () => {
  it('runs once with the newest arguments after the input has been still', () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    const push = debounce((q: string) => seen.push(q), 140);
    push('a');
    vi.advanceTimersByTime(100);
    push('ab');
    vi.advanceTimersByTime(139);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual(['ab']);
    vi.advanceTimersByTime(1000);
    expect(seen).toEqual(['ab']);
  });

  it('drops a waiting call on cancel and runs it at once on flush', () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    const push = debounce((q: string) => seen.push(q), 140);
    push('gone');
    push.cancel();
    vi.advanceTimersByTime(1000);
    push('now');
    push.flush();
    expect(seen).toEqual(['now']);
    push.flush();
    vi.advanceTimersByTime(1000);
    expect(seen).toEqual(['now']);
  });
});
