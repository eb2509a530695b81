import { act, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { showToast, toastList } from '../core/state';
import { ToastStack } from './ToastStack';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

const titles = () => toastList.value.map((t) => t.title);

describe('toasts', () => {
  it('show at most four; a fifth pushes out the oldest, and each leaves after its own time', () => {
    showToast({ kind: 'info', title: 'a' }); // 4500 ms
    showToast({ kind: 'ach', title: 'b' }, 6000);
    showToast({ kind: 'err', title: 'c' }, 8000);
    showToast({ kind: 'ok', title: 'd' }, 1000);
    expect(titles()).toEqual(['a', 'b', 'c', 'd']);
    showToast({ kind: 'ok', title: 'e' }, 5000);
    expect(titles()).toEqual(['b', 'c', 'd', 'e']);

    vi.advanceTimersByTime(1000);
    expect(titles()).toEqual(['b', 'c', 'e']);
    // The dropped toast's own timer firing later removes nothing else.
    vi.advanceTimersByTime(3500);
    expect(titles()).toEqual(['b', 'c', 'e']);
    vi.advanceTimersByTime(500);
    expect(titles()).toEqual(['b', 'c']);
    vi.advanceTimersByTime(1000);
    expect(titles()).toEqual(['c']);
    vi.advanceTimersByTime(1999);
    expect(titles()).toEqual(['c']);
    vi.advanceTimersByTime(1);
    expect(titles()).toEqual([]);
  });

  it('gives every toast its own id', () => {
    const a = showToast({ kind: 'info', title: 'same' });
    const b = showToast({ kind: 'info', title: 'same' });
    expect(a.id).not.toBe(b.id);
  });

  it('draws kinds, icons and actions, in a polite live region; an action does not dismiss', () => {
    const run = vi.fn();
    render(<ToastStack />);
    act(() => {
      showToast({ kind: 'ok', title: 'Neon', body: 'is ready to play', action: { label: 'Play', run } });
      showToast({ kind: 'err', title: 'Install failed', body: 'Disk full' }, 8000);
      showToast({ kind: 'info', title: 'Neon', body: 'Played 2 min' });
      showToast({ kind: 'ach', title: 'First blood', body: 'Neon · +10 pts' }, 6000);
    });
    const region = screen.getByRole('status');
    expect(region.getAttribute('aria-live')).toBe('polite');
    expect(region.className).toBe('toasts');
    expect(screen.getByTestId('toast-ok').querySelector('.tic2')!.textContent).toBe('✓');
    expect(screen.getByTestId('toast-err').querySelector('.tic2')!.textContent).toBe('!');
    expect(screen.getByTestId('toast-info').querySelector('.tic2')!.textContent).toBe('•');
    const ach = screen.getByTestId('toast-ach');
    expect(ach.querySelector('.tic')!.textContent).toBe('🏆');
    expect(ach.textContent).toContain('Achievement unlocked');
    expect(ach.className).toBe('toast ach');

    fireEvent.click(screen.getByRole('button', { name: 'Play' }));
    expect(run).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('toast-ok')).toBeTruthy();
  });
});
