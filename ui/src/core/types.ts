// Records exchanged with the back end and the store service: only the fields the interface reads.

export type PlatformInfo = { platform: string; version: string; apiBase: string };

export type Settings = {
  libraryDir: string;
  lang: string;
  closeToTray: boolean;
  reduceMotion: boolean;
  autoUpdateGames: boolean;
  /** The program Windows builds run with, once the user has picked one; else `wine` on PATH. */
  wineRunner?: string;
};

/** The Wine runner found now; null when there is none. */
export type WineRunner = {
  path: string;
  fromSettings: boolean;
  version: string | null;
  problem: string | null;
} | null;

/** A Windows game's Wine folder is being made for its first start, or is done. */
export type WineState = { slug: string; preparing: boolean };

export type Installed = {
  slug: string;
  gameId: string;
  title: string;
  coverUrl: string | null;
  coverGradient: string;
  glyph: string;
  platform: string;
  buildId: string;
  version: string;
  sizeBytes: number;
  dir: string;
  exe: string;
  playtimeSeconds: number;
  lastPlayedAt: number;
  /** The Wine runner of a Windows build. */
  runner?: string;
};

/**
 * A partial download the back end keeps; with the title and art its install was started with,
 * when the back end kept them.
 */
export type PausedDownload = {
  slug: string;
  received: number;
  title?: string;
  coverUrl?: string;
  coverGradient?: string;
  glyph?: string;
};

export type InstalledList = { installed: Installed[]; paused: PausedDownload[] };

export type Phase =
  | 'queued'
  | 'downloading'
  | 'verifying'
  | 'extracting'
  | 'repairing'
  | 'paused'
  | 'done'
  | 'verified'
  | 'repaired'
  | 'error'
  | 'cancelled';

export type Progress = {
  slug: string;
  phase: Phase;
  received: number;
  total: number;
  bytesPerSec: number;
  message: string;
};

/** How an installed file differs from what the build put there. */
export type Damage = 'missing' | 'content' | 'size' | 'kind' | 'mode';

/** `verify_files`: how many files the build put in the game's folder, and which of them differ. */
export type VerifyReport = { files: number; damaged: { path: string; problem: Damage }[] };

/**
 * `repair_files`: the files put back, or the newer build the store serves instead of the one
 * installed, which only an update can bring.
 */
export type RepairResult = { status: 'repaired'; repaired: number } | { status: 'update'; version: string };

/** `user_files`: what the game or the player made inside the game's folder. */
export type UserFiles = { count: number; bytes: number };

export type GameState = {
  slug: string;
  running: boolean;
  gameId?: string;
  seconds?: number;
  exitCode?: number;
  /** A Windows game that ended with an error at once: why, with the runner's last lines. */
  message?: string;
};

export type User = {
  id?: string;
  displayName: string;
  username?: string;
  avatarUrl?: string | null;
  avatarColor?: string;
  online?: boolean;
  profileUrl?: string;
};

export type Me = { user: User; unread: number; achievements?: number; points?: number };

export type ApiEnvelope<T = any> = { status: number; data: T; offline: boolean };

export type Build = { id: string; platform: string; version: string; sizeBytes: number };

export type Studio = string | { name: string } | null | undefined;

/** What covers, cards and the action button need of a game. */
export type GameLook = {
  id: string;
  slug: string;
  title: string;
  coverUrl?: string | null;
  coverGradient?: string;
  glyph?: string;
  builds?: Build[];
  webUrl?: string | null;
  /** The game's page on the store's web site. */
  url?: string | null;
  /** False only when the store sells the build and says this account has not bought it. */
  owned?: boolean;
};

export type GameSummary = GameLook & {
  genre: string;
  free: boolean;
  price: string;
  platforms: string[];
  gameOfWeek: boolean;
  tagline?: string;
  studio?: Studio;
};

export type Achievement = {
  id: string;
  name: string;
  description: string;
  points: number;
  iconUrl: string | null;
  hidden: boolean;
  unlockedAt: string | number | null;
  globalPct: number;
};

export type Review = { user: { displayName: string }; rating: number; body: string };

export type GameDetail = GameSummary & {
  tagline: string;
  description: string;
  screenshots: string[];
  builds: Build[];
  achievements: Achievement[];
  reviews: Review[];
  tags: string[];
  webUrl: string | null;
  studio?: Studio;
  staffPick?: boolean;
  wishlisted?: boolean;
  version?: string;
  playtimeSeconds?: number;
};

export type HomeData = {
  gameOfWeek: GameSummary | null;
  staffPicks: GameSummary[];
  desktop: GameSummary[];
  browser: GameSummary[];
  newReleases: GameSummary[];
};

export type OwnedGame = GameSummary & { playtimeSeconds?: number };
export type LibraryAnswer = { owned: OwnedGame[]; wishlist: GameSummary[] };

export type Genre = { id: string; ico: string; cz: string };

export type Catalog = { games: GameSummary[]; total: number; genres: Genre[] };

export type ToastKind = 'ok' | 'err' | 'info' | 'ach';

export type Toast = {
  id: number;
  kind: ToastKind;
  title: string;
  body?: string;
  icon?: string | null;
  action?: { label: string; run: () => void };
};

export function studioName(studio: Studio): string {
  if (!studio) return '';
  return typeof studio === 'string' ? studio : studio.name ?? '';
}

/** `auth_start`: the store's device authorization, passed on unchanged. */
export type DeviceAuthorization = {
  device_code: string;
  user_code: string;
  verification_uri_complete: string;
  expires_in: number;
  interval: number;
};

export type PollResult = {
  status: 'ok' | 'pending' | 'denied' | 'expired' | 'error';
  user?: { displayName?: string } | null;
};

export type UpdateOffer = { version: string; currentVersion: string; date: string | null; notes: string | null };

export type DiskUsage = {
  libraryDir: string;
  diskBytes: number;
  freeBytes: number;
  gamesBytes: number;
  downloadsBytes: number;
  games: { slug: string; title: string; sizeBytes: number }[];
};

/** What covers and the action button need of an installed game, from its record alone. */
export function lookOfInstalled(g: Installed): GameLook {
  return {
    id: g.gameId,
    slug: g.slug,
    title: g.title,
    coverUrl: g.coverUrl,
    coverGradient: g.coverGradient,
    glyph: g.glyph,
  };
}
