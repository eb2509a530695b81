import { act, fireEvent, render, screen } from '@testing-library/preact';
import { options, type VNode } from 'preact';
import { describe, expect, it, onTestFinished, vi } from 'vitest';
import { bySize, diskColours, diskSegments, DownloadsPage, otherWidth, REDRAW_MS } from './DownloadsPage';
import { listen } from '../core/bridge';
import { onInstallProgress } from '../core/events';
import { installedBySlug, pausedBytes, progressBySlug, refreshInstalled, repairGame, verifyGame } from '../core/state';
import type { DiskUsage, Progress } from '../core/types';
import { installedRecord, progress } from '../test/fixtures';
import { emit, installNative, settle, type Commands } from '../test/native';

const MB = 1024 * 1024;

const noDisk: Commands = {
  disk_usage: () => {
    throw 'The library folder is not there';
  },
};

function disk(over: Partial<DiskUsage> = {}): DiskUsage {
  return {
    libraryDir: '/home/ada/Quilmor Games',
    diskBytes: 1000,
    freeBytes: 500,
    gamesBytes: 200,
    downloadsBytes: 0,
    games: [],
    ...over,
  };
}

async function openDownloads() {
  const view = render(<DownloadsPage />);
  await act(settle);
  return view;
}

function rows() {
  return screen.queryAllByTestId('dl-row');
}

describe('download rows', () => {
  it.each<[string, Progress, string, string, string]>([
    [
      'downloading with a known size and speed',
      progress('g', 'downloading', { received: 50 * MB, total: 200 * MB, bytesPerSec: 10 * MB }),
      'dlrow downloading',
      '25%',
      'Downloading · 50.0 MB / 200.0 MB · 10.0 MB/s · 15s',
    ],
    [
      'the size not known yet: empty bar, no total, no time left',
      progress('g', 'downloading', { received: 2048, total: 0, bytesPerSec: 1024 }),
      'dlrow downloading',
      '0%',
      'Downloading · 2 KB · 1 KB/s',
    ],
    [
      'stalled: no time left',
      progress('g', 'downloading', { received: 100, total: 1000, bytesPerSec: 0 }),
      'dlrow downloading',
      '10%',
      'Downloading · 100 B / 1000 B · 0 B/s',
    ],
    [
      'a time left that rounds to 0 is left out',
      progress('g', 'downloading', { received: 999_900, total: 1_000_000, bytesPerSec: 1_000_000 }),
      'dlrow downloading',
      '99.99%',
      'Downloading · 976 KB / 977 KB · 977 KB/s',
    ],
    [
      'a time left of 2.5 s rounds up',
      progress('g', 'downloading', { received: 0, total: 1000, bytesPerSec: 400 }),
      'dlrow downloading',
      '0%',
      'Downloading · 0 B / 1000 B · 400 B/s · 3s',
    ],
    [
      'paused keeps its share and drops the speed',
      progress('g', 'paused', { received: 30, total: 120, bytesPerSec: 50 }),
      'dlrow paused',
      '25%',
      'Paused · 30 B / 120 B',
    ],
    ['queued is full', progress('g', 'queued', { received: 4096 }), 'dlrow queued', '100%', 'Starting… · 4 KB'],
    [
      'verifying is full',
      progress('g', 'verifying', { received: 200, total: 200, bytesPerSec: 9 }),
      'dlrow verifying',
      '100%',
      'Verifying · 200 B / 200 B',
    ],
    ['unpacking is full', progress('g', 'extracting', { received: 5, total: 9 }), 'dlrow extracting', '100%', 'Unpacking · 5 B / 9 B'],
    [
      'repairing fills with the bytes fetched',
      progress('g', 'repairing', { received: 3 * MB, total: 4 * MB }),
      'dlrow repairing',
      '75%',
      'Repairing · 3.0 MB / 4.0 MB',
    ],

    [
      'a failure says what went wrong and how far it got',
      progress('g', 'error', { received: 5, total: 10, message: 'Download failed: HTTP 503' }),
      'dlrow error',
      '50%',
      'The store isn’t answering (HTTP 503) · 5 B downloaded',
    ],
    [
      'a failure the launcher has no words for shows the store’s own',
      progress('g', 'error', { message: 'You don’t own Cinder Crypt' }),
      'dlrow error',
      '0%',
      'You don’t own Cinder Crypt',
    ],
  ])('%s', async (_name, p, classes, width, line) => {
    progressBySlug.value = new Map([['g', p]]);
    installNative(noDisk);
    await openDownloads();
    const [row] = rows();
    expect(row.className).toBe(classes);
    const bar = row.querySelector('.dlbar')!;
    expect((bar.querySelector('i') as HTMLElement).style.width).toBe(width);
    expect(bar.getAttribute('role')).toBe('progressbar');
    expect(bar.getAttribute('aria-valuenow')).toBe(String(Math.round(parseFloat(width))));
    const muted = row.querySelector('.muted')!;
    expect(muted.textContent).toBe(line);
    expect(muted.querySelector('.err')?.textContent ?? null).toBe(p.phase === 'error' ? line : null);
  });

  it.each<[Progress['phase'], string[]]>([
    ['queued', ['Cancel']],
    ['downloading', ['dl-pause', 'Cancel']],
    ['verifying', ['Cancel']],
    ['extracting', ['Cancel']],
    ['repairing', ['Cancel']],
    ['paused', ['dl-resume', 'Cancel']],
    ['error', ['dl-retry', 'Cancel']],
  ])('a %s job offers %j', async (phase, buttons) => {
    progressBySlug.value = new Map([['g', progress('g', phase)]]);
    installNative(noDisk);
    await openDownloads();
    const offered = [...rows()[0].querySelectorAll('.btnrow button')].map(
      (b) => b.getAttribute('data-testid') ?? b.getAttribute('aria-label'),
    );
    expect(offered).toEqual(buttons);
  });

  it('lists jobs in the map’s order, without finished or cancelled ones, then the stored ones', async () => {
    progressBySlug.value = new Map([
      ['b', progress('b', 'downloading')],
      ['done', progress('done', 'done')],
      ['a', progress('a', 'error', { message: 'x' })],
      ['gone', progress('gone', 'cancelled')],
      ['p', progress('p', 'paused', { received: 7 })],
    ]);
    // "p" is paused in this run and also known to the back end: it is listed once, as a job.
    pausedBytes.value = new Map([
      ['p', 7],
      ['old', 4 * MB],
    ]);
    installNative(noDisk);
    await openDownloads();
    expect(rows().map((r) => r.getAttribute('data-slug'))).toEqual(['b', 'a', 'p']);
    const stored = screen.getAllByTestId('dl-stored');
    // Nothing in this run knows the game: its slug and the stand-in glyph are all there is.
    expect(stored.map((r) => [r.className, r.textContent])).toEqual([['dlrow paused', '🎮oldPaused · 4.0 MB⏵ Resume✕']]);
    expect(screen.getByTestId('downloads').lastElementChild).toBe(stored[0]);
  });

  it.each<[string, 'verify' | 'repair', number, number, string, string]>([
    ['fills with the bytes hashed', 'verify', 12 * MB, 48 * MB, '25%', 'Verifying · 12.0 MB / 48.0 MB'],
    ['is full while the size is not known', 'verify', 0, 0, '100%', 'Verifying · 0 B'],
    // A repair checks the files first: its bar starts empty, not full at 0 B.
    ['fills with the bytes hashed before a repair', 'repair', 0, 48 * MB, '0%', 'Verifying · 0 B / 48.0 MB'],
  ])('the check of an installed game’s files %s', async (_name, job, received, total, width, line) => {
    installNative({ ...noDisk, verify_files: () => new Promise(() => {}), repair_files: () => new Promise(() => {}) });
    void (job === 'verify' ? verifyGame('g') : repairGame('g'));
    progressBySlug.value = new Map([['g', progress('g', 'verifying', { received, total })]]);
    await openDownloads();
    const [row] = rows();
    expect((row.querySelector('.dlbar i') as HTMLElement).style.width).toBe(width);
    expect(row.querySelector('.muted')!.textContent).toBe(line);
  });

  it('drops finished verifies and repairs as it drops finished installs', async () => {
    progressBySlug.value = new Map([
      ['v', progress('v', 'verified', { received: 9, total: 9 })],
      ['r', progress('r', 'repaired', { received: 9, total: 9 })],
      ['busy', progress('busy', 'repairing', { received: 1, total: 9 })],
    ]);
    installNative(noDisk);
    await openDownloads();
    expect(rows().map((r) => r.getAttribute('data-slug'))).toEqual(['busy']);
  });

  it('a failed verify offers no resume, and its cancel takes the row off at once', async () => {
    installedBySlug.value = new Map([['neon', installedRecord('neon', { title: 'Neon' })]]);
    const calls = installNative({
      ...noDisk,
      verify_files: () => {
        emit('install-progress', progress('neon', 'error', { message: 'Cannot read run.sh' }));
        throw 'Cannot read run.sh';
      },
      install_cancel: () => null,
    });
    onTestFinished(listen<Progress>('install-progress', onInstallProgress));
    await verifyGame('neon');
    await openDownloads();
    const [row] = rows();
    expect(row.className).toBe('dlrow error');
    expect(row.querySelector('.err')!.textContent).toBe('Cannot read run.sh');
    expect(screen.queryByTestId('dl-resume')).toBeNull();
    fireEvent.click(row.querySelector('[aria-label="Cancel"]')!);
    await act(settle);
    expect(rows()).toEqual([]);
    expect(calls.filter((c) => c.cmd === 'install_cancel').map((c) => c.args)).toEqual([{ slug: 'neon' }]);
  });

  it('names a first install by its slug and an update by its title', async () => {
    installedBySlug.value = new Map([['upd', installedRecord('upd', { title: 'Upgraded' })]]);
    progressBySlug.value = new Map([
      ['first', progress('first', 'downloading')],
      ['upd', progress('upd', 'downloading')],
    ]);
    installNative(noDisk);
    await openDownloads();
    expect(rows().map((r) => [r.querySelector('b')!.textContent, r.querySelector('.dlbar')!.getAttribute('aria-label')])).toEqual([
      ['first', 'first'],
      ['Upgraded', 'Upgraded'],
    ]);
  });

  it.each([
    [
      'an installed game resumes with its own look',
      true,
      { coverUrl: 'https://cdn.quilmor.gg/u.png', coverGradient: 'linear-gradient(#000, #111)', glyph: '🚀', title: 'Upgraded' },
    ],
    ['a first install resumes with the slug alone', false, { coverUrl: null, coverGradient: '', glyph: '🎮', title: 'upd' }],
  ])('%s', async (_name, installed, meta) => {
    if (installed) {
      installedBySlug.value = new Map([
        ['upd', installedRecord('upd', { title: 'Upgraded', coverUrl: 'https://cdn.quilmor.gg/u.png', glyph: '🚀' })],
      ]);
    }
    progressBySlug.value = new Map([['upd', progress('upd', 'error', { message: 'Disk full', received: 10 })]]);
    pausedBytes.value = new Map([['upd', 10]]);
    const calls = installNative({ ...noDisk, install: () => null });
    await openDownloads();
    fireEvent.click(screen.getByTestId('dl-retry'));
    // The optimistic entry replaces the failed one at once, from the bytes already there.
    expect(rows()[0].className).toBe('dlrow queued');
    expect(progressBySlug.value.get('upd')).toMatchObject({ phase: 'queued', received: 10 });
    await act(settle);
    expect(calls.filter((c) => c.cmd === 'install').map((c) => c.args)).toEqual([{ slug: 'upd', meta }]);
  });

  it('shows a download from an earlier run as the game it was started as, and resumes it so', async () => {
    const calls = installNative({
      ...noDisk,
      installed_list: () => ({
        installed: [],
        paused: [{ slug: 'old', received: 4 * MB, title: 'Old Times', coverGradient: 'linear-gradient(#000, #fff)', glyph: '★' }],
      }),
      install: () => null,
    });
    await refreshInstalled();
    await openDownloads();
    const [stored] = screen.getAllByTestId('dl-stored');
    expect(stored.querySelector('.dlname')!.textContent).toBe('★Old Times');
    expect(stored.querySelector('.dlname')!.getAttribute('href')).toBe('#/game/old');
    fireEvent.click(stored.querySelector('[data-testid="dl-resume"]')!);
    await act(settle);
    expect(calls.filter((c) => c.cmd === 'install').map((c) => c.args)).toEqual([
      { slug: 'old', meta: { coverUrl: null, coverGradient: 'linear-gradient(#000, #fff)', glyph: '★', title: 'Old Times' } },
    ]);
  });

  it('pauses, cancels, and resumes a download stored by an earlier run', async () => {
    progressBySlug.value = new Map([['run', progress('run', 'downloading', { received: 1, total: 2 })]]);
    pausedBytes.value = new Map([['kept', 2048]]);
    const calls = installNative({ ...noDisk, install: () => null, install_pause: () => null, install_cancel: () => null });
    await openDownloads();
    fireEvent.click(screen.getByTestId('dl-pause'));
    const stored = screen.getByTestId('dl-stored');
    fireEvent.click(stored.querySelector('[aria-label="Cancel"]')!);
    fireEvent.click(stored.querySelector('[data-testid="dl-resume"]')!);
    await act(settle);
    expect(calls.filter((c) => c.cmd !== 'disk_usage').map((c) => [c.cmd, c.args])).toEqual([
      ['install_pause', { slug: 'run' }],
      ['install_cancel', { slug: 'kept' }],
      ['install', { slug: 'kept', meta: { coverUrl: null, coverGradient: '', glyph: '🎮', title: 'kept' } }],
    ]);
    // Resumed: the stored row has become a job.
    expect(rows().map((r) => [r.getAttribute('data-slug'), r.className])).toEqual([
      ['run', 'dlrow downloading'],
      ['kept', 'dlrow queued'],
    ]);
    expect(screen.queryByTestId('dl-stored')).toBeNull();
  });

  it('with nothing to show draws the empty state and still the disk card', async () => {
    progressBySlug.value = new Map([['d', progress('d', 'done')]]);
    installNative(noDisk);
    await openDownloads();
    expect(screen.getByTestId('empty').textContent).toBe('⬇No downloads runningInstalls and updates show up here.');
    expect(screen.queryByTestId('downloads')).toBeNull();
    // A refused disk_usage leaves the card with its heading only.
    expect(screen.getByTestId('disk-usage').textContent).toBe('💾 Disk usage');
  });

  it('draws a new phase at once and byte counts at most once a second', async () => {
    vi.useFakeTimers();
    try {
      progressBySlug.value = new Map([['a', progress('a', 'downloading', { received: 1, total: 4, bytesPerSec: 1 })]]);
      installNative(noDisk);
      render(<DownloadsPage />);
      const push = (p: Progress) =>
        act(() => {
          progressBySlug.value = new Map(progressBySlug.value).set(p.slug, p);
        });
      const bar = rows()[0].querySelector('.dlbar i') as HTMLElement;
      expect(bar.style.width).toBe('25%');

      // A new job is listed at once.
      await push(progress('b', 'queued'));
      expect(rows().map((r) => r.getAttribute('data-slug'))).toEqual(['a', 'b']);

      await push(progress('a', 'downloading', { received: 2, total: 4, bytesPerSec: 1 }));
      await act(() => {
        vi.advanceTimersByTime(REDRAW_MS - 1);
      });
      expect(bar.style.width).toBe('25%');
      await push(progress('a', 'downloading', { received: 3, total: 4, bytesPerSec: 1 }));
      await act(() => {
        vi.advanceTimersByTime(1);
      });
      // The newest figures, in the same element.
      expect(rows()[0].querySelector('.dlbar i')).toBe(bar);
      expect(bar.style.width).toBe('75%');
      expect(rows()[0].querySelector('.muted')!.textContent).toBe('Downloading · 3 B / 4 B · 1 B/s · 1s');

      // A pause, a failure and the end are drawn without waiting.
      await push(progress('b', 'paused'));
      expect(rows()[1].className).toBe('dlrow paused');
      await push(progress('b', 'error', { message: 'Disk full' }));
      expect(rows()[1].querySelector('.err')!.textContent).toBe('Disk full');
      await push(progress('a', 'done', { received: 4, total: 4 }));
      expect(rows().map((r) => r.getAttribute('data-slug'))).toEqual(['b']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('redraws only the row a progress update is about', async () => {
    vi.useFakeTimers();
    const before = options.diffed;
    try {
      progressBySlug.value = new Map(['a', 'b', 'c'].map((s) => [s, progress(s, 'downloading', { total: 10 })]));
      installNative(noDisk);
      render(<DownloadsPage />);
      const redrawn: string[] = [];
      options.diffed = (vnode: VNode<any>) => {
        if (vnode.type === 'div' && vnode.props.class === 'pagehead') redrawn.push('page');
        if (vnode.type === 'div' && vnode.props['data-testid'] === 'dl-row') redrawn.push(vnode.props['data-slug']);
        before?.(vnode);
      };
      await act(() => {
        progressBySlug.value = new Map(progressBySlug.value).set('b', progress('b', 'downloading', { received: 5, total: 10 }));
      });
      await act(() => {
        vi.advanceTimersByTime(REDRAW_MS);
      });
      expect(redrawn).toEqual(['b']);
    } finally {
      options.diffed = before;
      vi.useRealTimers();
    }
  });
});

describe('disk usage', () => {
  const game = (slug: string, sizeBytes: number) => ({ slug, title: `Title of ${slug}`, sizeBytes });

  it.each<[string, DiskUsage, number[], string[], number]>([
    ['a share of the disk', disk({ games: [game('a', 250)] }), [25], ['#FF2E88'], 30],
    ['a tiny game stays visible', disk({ diskBytes: 1_000_000, freeBytes: 0, gamesBytes: 1, games: [game('a', 1)] }), [0.6], ['#FF2E88'], 99.9999],
    ['other data never goes below 0', disk({ freeBytes: 900, gamesBytes: 300, games: [game('a', 300)] }), [30], ['#FF2E88'], 0],
    ['an empty disk size counts as 1 byte', disk({ diskBytes: 0, freeBytes: 0, gamesBytes: 0, games: [game('a', 0)] }), [0.6], ['#FF2E88'], 0],
    [
      'the seventh game takes the first colour again',
      disk({ games: ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((s) => game(s, 10)) }),
      [1, 1, 1, 1, 1, 1, 1],
      ['#FF2E88', '#00E5FF', '#B6FF3B', '#7B2BFF', '#FFB547', '#3AF0C0', '#FF2E88'],
      30,
    ],
  ])('%s', (_name, d, widths, colours, other) => {
    const segments = diskSegments(d);
    expect(segments.map((s) => s.width)).toEqual(widths.map((w) => expect.closeTo(w, 6)));
    expect(segments.map((s) => s.colour)).toEqual(colours);
    expect(otherWidth(d)).toBeCloseTo(other, 6);
  });

  it('sorts the list largest first, each game keeping the colour of its segment', () => {
    const segments = diskSegments(disk({ games: [game('s', 1), game('l', 300), game('m', 20)] }));
    expect(bySize(segments).map((s) => [s.slug, s.colour])).toEqual([
      ['l', diskColours[1]],
      ['m', diskColours[2]],
      ['s', diskColours[0]],
    ]);
    // The bar keeps the answer's order.
    expect(segments.map((s) => s.slug)).toEqual(['s', 'l', 'm']);
  });

  it('draws the bar, the legend and the sorted list', async () => {
    installedBySlug.value = new Map([['l', installedRecord('l')]]);
    const answer = disk({
      diskBytes: 100 * MB,
      freeBytes: 40 * MB,
      gamesBytes: 35 * MB,
      downloadsBytes: 3 * MB,
      games: [
        { slug: 's', title: 'Small', sizeBytes: 5 * MB },
        { slug: 'l', title: 'Large', sizeBytes: 30 * MB },
      ],
    });
    installNative({ disk_usage: () => answer });
    await openDownloads();
    const card = screen.getByTestId('disk-usage');
    expect(card.className).toBe('card disk');
    expect(card.querySelector('.mono')!.textContent).toBe('/home/ada/Quilmor Games');
    const segments = [...card.querySelectorAll<HTMLElement>('.diskbar > *')];
    expect(segments.map((s) => [s.className, s.title, s.style.width])).toEqual([
      ['', 'Small · 5.0 MB', '5%'],
      ['', 'Large · 30.0 MB', '30%'],
      ['parts', 'unfinished downloads · 3.0 MB', '3%'],
      ['other', 'other files', '22%'],
    ]);
    // Every kind of segment has a legend entry with its swatch; the empty rest is the free space.
    const legend = [...card.querySelectorAll('.disklegend > span')];
    expect(legend.map((e) => [e.querySelector('.sw')!.className, e.textContent])).toEqual([
      ['sw', '35.0 MB games'],
      ['sw parts', '3.0 MB unfinished downloads'],
      ['sw other', '22.0 MB other files'],
      ['sw free', '40.0 MB free / 100.0 MB'],
    ]);
    const games = (legend[0].querySelector('.sw') as HTMLElement).style.background;
    for (const s of segments.slice(0, 2)) expect(games).toContain(s.style.background);
    const list = [...card.querySelectorAll<HTMLAnchorElement>('.disklist a.diskrow')];
    expect(list.map((a) => [a.getAttribute('href'), a.textContent, !!a.querySelector('.cover.sm')])).toEqual([
      ['#/game/l', '🎮Large30.0 MB', true],
      ['#/game/s', 'Small5.0 MB', false],
    ]);
    const swatch = (a: Element) => (a.querySelector('.sw') as HTMLElement).style.background;
    expect(swatch(list[0])).toBe(segments[1].style.background);
    expect(swatch(list[1])).toBe(segments[0].style.background);
    expect(swatch(list[0])).not.toBe(swatch(list[1]));
  });

  it('leaves unfinished downloads out of the legend when there are none', async () => {
    installNative({ disk_usage: () => disk() });
    await openDownloads();
    expect(screen.getByTestId('disk-usage').querySelector('.disklegend')!.textContent).toBe(
      '200 B games300 B other files500 B free / 1000 B',
    );
  });

  it('asks again when the set of installed games changes, not when a playtime does', async () => {
    installedBySlug.value = new Map([['a', installedRecord('a')]]);
    let answers = 0;
    const calls = installNative({
      disk_usage: () => {
        if (++answers === 3) throw 'Cannot read the disk';
        return disk({ games: [{ slug: 'a', title: `answer ${answers}`, sizeBytes: 10 }] });
      },
    });
    await openDownloads();
    const asked = () => calls.filter((c) => c.cmd === 'disk_usage').length;
    expect(asked()).toBe(1);

    await act(() => {
      installedBySlug.value = new Map([['a', installedRecord('a', { playtimeSeconds: 600, lastPlayedAt: 1 })]]);
    });
    await act(settle);
    expect(asked()).toBe(1);

    await act(() => {
      installedBySlug.value = new Map([...installedBySlug.value, ['b', installedRecord('b')]]);
    });
    await act(settle);
    expect(asked()).toBe(2);
    // The newest answer is drawn.
    expect(screen.getByTestId('disk-usage').querySelector('.diskrow')!.textContent).toContain('answer 2');

    await act(() => {
      installedBySlug.value = new Map([['b', installedRecord('b')]]);
    });
    await act(settle);
    expect(asked()).toBe(3);
    // Refused this time: what was drawn from the earlier answer goes, the heading stays.
    expect(screen.getByTestId('disk-usage').textContent).toBe('💾 Disk usage');
  });
});
