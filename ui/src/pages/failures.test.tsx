// A command the back end refuses or cannot carry out, from the game page: the user reads the back
// end's own text, which says what went wrong and what to do, in a toast.
import { act, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { GamePage } from './GamePage';
import { installedBySlug, progressBySlug } from '../core/state';
import { detail, installedRecord } from '../test/fixtures';
import { envelope, installNative, settle } from '../test/native';
import { ToastStack } from '../components/ToastStack';

type Case = {
  what: string;
  installed: boolean;
  command: string;
  text: string;
  press: () => HTMLElement;
};

const CASES: Case[] = [
  {
    what: 'Show files',
    installed: true,
    command: 'open_folder',
    text: 'Could not open /games/neon: No application is set up to open folders',
    press: () => screen.getByRole('button', { name: '📁 Show files' }),
  },
  {
    what: 'the store link',
    installed: true,
    command: 'open_url',
    text: 'Couldn’t open https://quilmor.gg/games/neon',
    press: () => screen.getByRole('button', { name: 'quilmor.gg ↗' }),
  },
  {
    what: 'Play in browser',
    installed: false,
    command: 'open_player',
    text: 'Only Quilmor browser games can be opened',
    press: () => screen.getByTestId('play-web-alt'),
  },
  {
    what: 'Install',
    installed: false,
    command: 'install',
    text: 'Invalid game identifier',
    press: () => screen.getByTestId('install'),
  },
  {
    what: 'Uninstall',
    installed: true,
    command: 'uninstall',
    text: 'Can’t remove /games/neon: Permission denied',
    press: () => {
      fireEvent.click(screen.getByTestId('uninstall'));
      return screen.getByTestId('confirm-uninstall');
    },
  },
];

describe('a failed command on the game page', () => {
  it.each(CASES)('$what shows the back end’s text', async ({ installed, command, text, press }) => {
    const page = detail('neon', {
      title: 'Neon',
      url: 'https://quilmor.gg/games/neon',
      webUrl: 'https://play.quilmor.gg/neon/',
    });
    if (installed) installedBySlug.value = new Map([['neon', installedRecord('neon', { title: 'Neon' })]]);
    const calls = installNative({
      api: (args) => (args.path === '/api/launcher/games/neon' ? envelope(page) : envelope(null, 404)),
      user_files: () => ({ count: 0, bytes: 0 }),
      [command]: () => {
        throw text;
      },
    });
    render(
      <>
        <GamePage slug="neon" />
        <ToastStack />
      </>,
    );
    await act(settle);

    fireEvent.click(press());
    await act(settle);

    expect(calls.filter((c) => c.cmd === command)).toHaveLength(1);
    expect(screen.getByTestId('toast-err').textContent).toBe(`!${text}`);
    // Nothing is left looking as if it were under way.
    expect(progressBySlug.value.has('neon')).toBe(false);
    expect(screen.queryByTestId('install-progress')).toBeNull();
  });
});
