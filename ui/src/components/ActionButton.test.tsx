import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { ActionButton } from './ActionButton';
import { uiLanguage } from '../core/i18n';
import {
  gameUpdates,
  installedBySlug,
  pausedBytes,
  platformInfo,
  progressBySlug,
  runningSlugs,
  toastList,
} from '../core/state';
import { detail, installedRecord, progress } from '../test/fixtures';
import { installNative, settle } from '../test/native';
import type { GameDetail, Progress } from '../core/types';

type World = {
  installed?: boolean;
  progress?: Progress['phase'];
  running?: boolean;
  update?: string;
  paused?: number;
  build?: boolean;
  web?: boolean;
};

function setUp(w: World): GameDetail {
  platformInfo.value = { platform: 'LINUX', version: '1.0.0', apiBase: '' };
  if (w.installed) installedBySlug.value = new Map([['g', installedRecord('g')]]);
  if (w.progress) progressBySlug.value = new Map([['g', progress('g', w.progress, { received: 50, total: 200, bytesPerSec: 3250586 })]]);
  if (w.running) runningSlugs.value = new Set(['g']);
  if (w.update) gameUpdates.value = new Map([['g', w.update]]);
  if (w.paused !== undefined) pausedBytes.value = new Map([['g', w.paused]]);
  return detail('g', {
    builds: w.build ? [{ id: 'b2', platform: 'LINUX', version: '1.1', sizeBytes: 1536 }, { id: 'b3', platform: 'WINDOWS', version: '1.1', sizeBytes: 9 }] : [{ id: 'b3', platform: 'WINDOWS', version: '1.1', sizeBytes: 9 }],
    webUrl: w.web ? 'https://play.quilmor.gg/g/' : null,
  });
}

describe('ActionButton picks the first case that holds', () => {
  it.each<[string, World, string, string]>([
    ['downloading beats everything', { progress: 'downloading', running: true, installed: true, update: '2', build: true, web: true }, 'install-progress', 'Downloading 25% · 3.1 MB/s'],
    ['queued', { progress: 'queued', installed: true }, 'install-progress', 'Starting…'],
    ['verifying', { progress: 'verifying' }, 'install-progress', 'Verifying'],
    ['unpacking', { progress: 'extracting' }, 'install-progress', 'Unpacking'],
    ['repairing counts its bytes', { progress: 'repairing', installed: true }, 'install-progress', 'Repairing · 50 B / 200 B'],
    ['a verified entry no longer shows a bar', { progress: 'verified', installed: true }, 'play', '▶ Play'],
    ['a repaired entry no longer shows a bar', { progress: 'repaired', installed: true }, 'play', '▶ Play'],
    ['running beats update', { running: true, installed: true, update: '2.0' }, 'running', '● Playing'],
    ['a done entry no longer shows a bar', { progress: 'done', installed: true }, 'play', '▶ Play'],
    ['update beats play', { installed: true, update: '2.0.1' }, 'update', '⟳ Update · v2.0.1'],
    ['installed', { installed: true, build: true, web: true }, 'play', '▶ Play'],
    ['installed beats a leftover partial download', { installed: true, paused: 100 }, 'play', '▶ Play'],
    ['paused by the back end after a restart', { paused: 100, build: true }, 'resume', '⏵ Resume'],
    ['paused in this run', { progress: 'paused', build: true }, 'resume', '⏵ Resume'],
    // A failed install is tried again from the bytes it kept, whether or not any were kept.
    ['a failed job with a partial download retries', { progress: 'error', paused: 10, build: true }, 'retry-install', '⟳ Retry'],
    ['a failed job without one retries', { progress: 'error', build: true }, 'retry-install', '⟳ Retry'],
    ['an update that failed leaves the installed game playable', { progress: 'error', installed: true, build: true }, 'play', '▶ Play'],
    ['a cancelled job installs again', { progress: 'cancelled', build: true, web: true }, 'install', '⬇ Install 2 KB'],
    ['build beats browser', { build: true, web: true }, 'install', '⬇ Install 2 KB'],
    ['browser only', { web: true }, 'play-web', '▶ Play in browser'],
  ])('%s', (_name, world, testId, text) => {
    const game = setUp(world);
    render(<ActionButton game={game} />);
    const el = screen.getByTestId(testId);
    expect(el.textContent).toContain(text);
  });

  it('is a disabled notice when nothing fits this machine', () => {
    render(<ActionButton game={setUp({})} />);
    const button = screen.getByRole('button');
    expect(button.textContent).toBe('Not available for your system yet');
    expect((button as HTMLButtonElement).disabled).toBe(true);
  });

  it('keeps the running button disabled and lime', () => {
    render(<ActionButton game={setUp({ running: true, installed: true })} big />);
    const button = screen.getByTestId('running') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.className).toBe('btn lime big');
  });
});

describe('the progress bar', () => {
  it.each<[Progress['phase'], number, number, string, string]>([
    ['queued', 0, 0, '2%', 'Starting…'],
    ['downloading', 0, 0, '0%', 'Downloading'],
    ['downloading', 42, 100, '42%', 'Downloading 42% · 0 B/s'],
    ['downloading', 300, 200, '100%', 'Downloading 100% · 0 B/s'],
    ['verifying', 10, 100, '100%', 'Verifying'],
    ['extracting', 10, 100, '100%', 'Unpacking'],
  ])('%s %d/%d fills %s and reads %s', (phase, received, total, width, label) => {
    progressBySlug.value = new Map([['g', progress('g', phase, { received, total })]]);
    const { container } = render(<ActionButton game={detail('g')} big />);
    const bar = screen.getByTestId('install-progress');
    expect(bar.getAttribute('data-phase')).toBe(phase);
    expect(bar.className).toBe('installbar big');
    expect((container.querySelector('.ibfill') as HTMLElement).style.width).toBe(width);
    expect(container.querySelector('.iblabel')!.textContent).toBe(label);
    expect(screen.queryByTestId('pause') !== null).toBe(phase === 'downloading');
  });

  it('follows the language', () => {
    uiLanguage.value = 'cz';
    progressBySlug.value = new Map([['g', progress('g', 'extracting')]]);
    render(<ActionButton game={detail('g')} />);
    expect(screen.getByTestId('install-progress').textContent).toBe('Rozbaluji');
  });
});

describe('what the buttons do', () => {
  it('an install click shows the bar at once and asks the back end with the cover metadata', async () => {
    const calls = installNative({ install: () => null });
    pausedBytes.value = new Map();
    const game = setUp({ build: true });
    render(<ActionButton game={game} />);
    fireEvent.click(screen.getByTestId('install'));
    // Before any answer: the optimistic entry is drawn.
    expect(screen.getByTestId('install-progress').getAttribute('data-phase')).toBe('queued');
    expect(screen.getByTestId('install-progress').textContent).toContain('Starting…');
    await settle();
    expect(calls).toEqual([
      {
        id: expect.any(Number),
        cmd: 'install',
        args: {
          slug: 'g',
          meta: { coverUrl: null, coverGradient: game.coverGradient, glyph: game.glyph, title: game.title },
        },
      },
    ]);
  });

  it('resume starts from the bytes already there; the cross cancels', async () => {
    const calls = installNative({ install: () => null, install_cancel: () => null });
    render(<ActionButton game={setUp({ paused: 4096, build: true })} />);
    fireEvent.click(screen.getByLabelText('Cancel'));
    fireEvent.click(screen.getByTestId('resume'));
    expect(progressBySlug.value.get('g')).toMatchObject({ phase: 'queued', received: 4096, total: 0 });
    await settle();
    expect(calls.map((c) => [c.cmd, c.args.slug])).toEqual([
      ['install_cancel', 'g'],
      ['install', 'g'],
    ]);
  });

  it.each<[World, string, string, Record<string, unknown>]>([
    [{ installed: true }, 'play', 'launch', { slug: 'g' }],
    [{ progress: 'downloading' }, 'pause', 'install_pause', { slug: 'g' }],
    [{ web: true }, 'play-web', 'open_player', { slug: 'g', url: 'https://play.quilmor.gg/g/', gameId: 'id-g', title: 'Title of g' }],
  ])('%j: %s calls %s', async (world, testId, cmd, args) => {
    const calls = installNative({ [cmd]: () => null });
    render(<ActionButton game={setUp(world)} />);
    fireEvent.click(screen.getByTestId(testId));
    await settle();
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([[cmd, args]]);
  });

  it('a refused launch becomes an error toast with the back end text', async () => {
    installNative({
      launch: () => {
        throw 'The game’s executable is missing';
      },
    });
    render(<ActionButton game={setUp({ installed: true })} />);
    fireEvent.click(screen.getByTestId('play'));
    await settle();
    expect(toastList.value.map((t) => [t.kind, t.title])).toEqual([['err', 'The game’s executable is missing']]);
  });
});
