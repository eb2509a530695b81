import type { GameDetail, GameSummary, Installed, Progress } from '../core/types';

export function installedRecord(slug: string, over: Partial<Installed> = {}): Installed {
  return {
    slug,
    gameId: `id-${slug}`,
    title: `Title of ${slug}`,
    coverUrl: null,
    coverGradient: 'linear-gradient(#000, #111)',
    glyph: '🎮',
    platform: 'LINUX',
    buildId: 'b1',
    version: '1.0.0',
    sizeBytes: 5 * 1048576,
    dir: `/games/${slug}`,
    exe: `/games/${slug}/run.sh`,
    playtimeSeconds: 0,
    lastPlayedAt: 0,
    ...over,
  };
}

export function progress(slug: string, phase: Progress['phase'], over: Partial<Progress> = {}): Progress {
  return { slug, phase, received: 0, total: 0, bytesPerSec: 0, message: '', ...over };
}

export function summary(slug: string, over: Partial<GameSummary> = {}): GameSummary {
  return {
    id: `id-${slug}`,
    slug,
    title: `Title of ${slug}`,
    coverUrl: null,
    coverGradient: 'linear-gradient(#000, #111)',
    glyph: '🎮',
    genre: 'Puzzle',
    free: true,
    price: '',
    platforms: ['LINUX', 'WEB'],
    gameOfWeek: false,
    ...over,
  };
}

export function detail(slug: string, over: Partial<GameDetail> = {}): GameDetail {
  return {
    ...summary(slug),
    tagline: 'A tagline',
    description: '',
    screenshots: [],
    builds: [{ id: 'b2', platform: 'LINUX', version: '1.1.0', sizeBytes: 3 * 1048576 }],
    achievements: [],
    reviews: [],
    tags: [],
    webUrl: null,
    ...over,
  };
}
