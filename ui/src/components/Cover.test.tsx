import { fireEvent, render } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { Cover } from './Cover';

const look = (coverUrl: string | null) => ({ coverUrl, coverGradient: 'linear-gradient(#000, #fff)', glyph: '🎮' });

describe('cover', () => {
  it('fades a changed image in like a new one: transparent until the new image has loaded', () => {
    const { container, rerender } = render(<Cover game={look('a.png')} />);
    const img = () => container.querySelector('img')!;
    expect(img().className).toBe('');
    fireEvent.load(img());
    expect(img().className).toBe('in');

    rerender(<Cover game={look('b.png')} />);
    expect(img().getAttribute('src')).toBe('b.png');
    expect(img().className).toBe('');
    fireEvent.load(img());
    expect(img().className).toBe('in');
  });

  it('shows the glyph over the gradient without an image', () => {
    const { container } = render(<Cover game={look(null)} size="sm" />);
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('.cover.sm .glyph')!.textContent).toBe('🎮');
  });
});
