import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { render } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { Avatar, contrastRatio, DARK_INITIALS, initials, initialsColour, LIGHT_INITIALS, parseColour } from './Avatar';

// WCAG AA for normal text: initials are drawn small in the title bar and the friend rows.
const AA = 4.5;

const W = LIGHT_INITIALS;
const D = DARK_INITIALS;

describe('avatar initials', () => {
  // The store's avatar colours, each with the text colour that reads on it.
  it.each([
    ['#00E5FF', D],
    ['#2C8C5A', D],
    ['#3AF0C0', D],
    ['#5A6B8C', W],
    ['#7B2BFF', W],
    ['#B6FF3B', D],
    ['#C8733A', D],
    ['#E6E0FF', D],
    ['#FF2E88', D],
    ['#FF5C7A', D],
    ['#FFB547', D],
    ['#FFD166', D],
    ['#123456', W],
    ['#fff', D],
    ['rgb(20, 20, 40)', W],
  ])('on %s are %s, at AA contrast or better', (background, want) => {
    const colour = initialsColour(background);
    expect(colour).toBe(want);
    expect(contrastRatio(parseColour(background)!, parseColour(colour)!)).toBeGreaterThanOrEqual(AA);
  });

  it('reach AA on every colour the local store gives its people', () => {
    const catalogue = JSON.parse(readFileSync(resolve(__dirname, '../../../devstore/catalog.json'), 'utf8'));
    const colours: string[] = catalogue.users.map((u: { avatarColor: string }) => u.avatarColor);
    expect(colours.length).toBeGreaterThan(5);
    for (const c of colours) {
      expect(contrastRatio(parseColour(c)!, parseColour(initialsColour(c))!), c).toBeGreaterThanOrEqual(AA);
    }
  });

  it.each([
    ['#abc', [170, 187, 204]],
    ['#AABBCC80', [170, 187, 204]],
    ['rgba(1, 2, 3, .5)', [1, 2, 3]],
    ['hotpink', null],
    ['', null],
  ])('reads the colour %j', (css, rgb) => {
    expect(parseColour(css)).toEqual(rgb);
  });

  it('draws the initials in the colour that reads, and keeps white on a colour it cannot read', () => {
    const { container } = render(
      <>
        <Avatar user={{ displayName: 'Lime Light', avatarColor: '#B6FF3B' }} />
        <Avatar user={{ displayName: 'Deep Blue', avatarColor: '#123456' }} />
        <Avatar user={{ displayName: 'No Colour', avatarColor: 'var(--pink)' }} />
      </>,
    );
    const avas = [...container.querySelectorAll<HTMLElement>('.ava')];
    expect(avas.map((a) => a.textContent)).toEqual(['LL', 'DB', 'NC']);
    expect(avas.map((a) => parseColour(a.style.color || LIGHT_INITIALS))).toEqual([parseColour(D), parseColour(W), parseColour(W)]);
    expect(initials('  ada   lovelace byron ')).toBe('AL');
  });
});
