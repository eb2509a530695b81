// A quilmor:// link's question on the game page: it names the game, acts only on the click, and
// a link that is none only says so.
import { act, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { GamePage } from './GamePage';
import { onOpenLink } from '../core/events';
import { uiLanguage } from '../core/i18n';
import { installedBySlug, route, toastList } from '../core/state';
import { detail, installedRecord } from '../test/fixtures';
import { envelope, installNative, settle } from '../test/native';

async function openAsked(ask: 'install' | 'play', installed: boolean) {
  installedBySlug.value = installed ? new Map([['neon', installedRecord('neon', { title: 'Neon' })]]) : new Map();
  const calls = installNative({
    api: (args) => (args.path === '/api/launcher/games/neon' ? envelope(detail('neon', { title: 'Neon' })) : envelope(null, 404)),
    installed_list: () => ({ installed: [], paused: [] }),
    install: () => null,
    launch: () => null,
  });
  location.hash = `#/game/neon?ask=${ask}`;
  route.value = `/game/neon?ask=${ask}`;
  render(<GamePage slug="neon" />);
  await act(settle);
  return calls;
}

const acting = (calls: { cmd: string }[]) => calls.filter((c) => c.cmd === 'install' || c.cmd === 'launch');

describe('a link that asks', () => {
  it.each<['install' | 'play', 'en' | 'cz', string, string, string]>([
    ['install', 'en', 'Install Neon?', 'Install', 'Cancel'],
    ['install', 'cz', 'Nainstalovat Neon?', 'Instalovat', 'Zrušit'],
    ['play', 'en', 'Play Neon?', 'Play', 'Cancel'],
    ['play', 'cz', 'Hrát Neon?', 'Hrát', 'Zrušit'],
  ])('%s in %s asks by name, with the focus on Cancel, and does nothing until asked', async (ask, lang, question, yes, no) => {
    uiLanguage.value = lang;
    const calls = await openAsked(ask, ask === 'play');
    const dialog = screen.getByRole('dialog', { name: question });
    expect(screen.getByTestId('link-question').textContent).toBe(question);
    expect(screen.getByTestId('link-yes').textContent).toBe(yes);
    expect(document.activeElement).toBe(screen.getByTestId('link-no'));
    expect(screen.getByTestId('link-no').textContent).toBe(no);
    expect(dialog).toBeTruthy();
    expect(acting(calls)).toEqual([]);

    fireEvent.click(screen.getByTestId('link-no'));
    await act(settle);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(route.value).toBe('/game/neon');
    expect(acting(calls)).toEqual([]);
    uiLanguage.value = 'en';
  });

  it.each<['install' | 'play', string]>([
    ['install', 'install'],
    ['play', 'launch'],
  ])('%s acts once on the click, and the question is gone from the route', async (ask, command) => {
    const calls = await openAsked(ask, ask === 'play');
    fireEvent.click(screen.getByTestId('link-yes'));
    await act(settle);
    expect(acting(calls).map((c) => c.cmd)).toEqual([command]);
    expect(route.value).toBe('/game/neon');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('a link handed to the window', () => {
  it.each<[unknown]>([[{ route: null }], [{}], [null], [{ route: 'javascript:alert(1)' }], [{ route: 42 }]])(
    '%j shows the toast and stays where it is',
    (payload) => {
      route.value = '/library';
      location.hash = '#/library';
      toastList.value = [];
      onOpenLink(payload as { route?: unknown });
      expect(toastList.value.map((x) => x.title)).toEqual(['That link can’t be opened']);
      expect(location.hash).toBe('#/library');
    },
  );

  it('a good one opens its page', () => {
    route.value = '/library';
    location.hash = '#/library';
    onOpenLink({ route: '/game/neon?ask=install' });
    expect(location.hash).toBe('#/game/neon?ask=install');
  });
});
