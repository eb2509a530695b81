// The interface's state, all of it made by one function. The document makes one store as it
// starts and keeps it for its life; each test makes a fresh one, so that nothing a test did is
// seen by the next and no reset has to name what it puts back.
//
// The modules that own a piece of state export it under its own name as a view on the current
// store (`installedBySlug.value`), so that components and operations read and write it as they
// would a signal, and never hold on to one store.
import { computed, signal, type ReadonlySignal, type Signal } from '@preact/signals';
import type { Lang } from './i18n';
import type {
  GameDetail,
  GameLook,
  HomeData,
  Installed,
  LibraryAnswer,
  Me,
  Phase,
  PlatformInfo,
  Progress,
  Settings,
  Toast,
  VerifyReport,
  WineRunner,
} from './types';

/**
 * Where the newest check of a game's files stands: under way, its answer, or why it failed. A
 * failed repair keeps the report it was repairing, so that it can be tried again.
 */
export type FileCheck =
  | { step: 'verifying' }
  | { step: 'verified'; report: VerifyReport }
  | { step: 'repairing'; report: VerifyReport | null }
  | { step: 'repaired'; repaired: number }
  | { step: 'update'; version: string }
  | { step: 'failed'; job: 'verify' | 'repair'; message: string; report: VerifyReport | null };

/**
 * What a sign-in was for: the page to return to and the action to finish there (the ♡ of a game
 * page). Kept only while the sign-in page is open; leaving it without signing in drops it.
 */
export type AfterSignIn = { route: string; run?: () => void | Promise<void> };

const FINISHED = new Set<Phase>(['done', 'verified', 'repaired', 'error', 'cancelled']);

/** Whether a job has ended, well or not; a paused one has not. */
export function jobFinished(phase: Phase): boolean {
  return FINISHED.has(phase);
}

type Timeout = ReturnType<typeof setTimeout>;
type Interval = ReturnType<typeof setInterval>;

/** What the document knows before it has asked anything: the route it opened on, and a language. */
export type StoreStart = { route: string; lang: Lang };

export function createStore(start: StoreStart = { route: '/store', lang: 'en' }) {
  const progressBySlug = signal<Map<string, Progress>>(new Map());
  return {
    // ---- drawn: every map and set is replaced with a changed copy, never changed in place, so
    // that readers see a new value and redraw.
    route: signal(start.route),
    uiLanguage: signal<Lang>(start.lang),
    platformInfo: signal<PlatformInfo>({ platform: 'LINUX', version: '', apiBase: '' }),
    currentSettings: signal<Settings | null>(null),
    signedIn: signal(false),
    me: signal<Me | null>(null),
    installedBySlug: signal<Map<string, Installed>>(new Map()),
    pausedBytes: signal<Map<string, number>>(new Map()),
    progressBySlug,
    /** Installs, updates, verifies and repairs under way; a paused one still counts. */
    activeDownloadCount: computed(() => {
      let n = 0;
      for (const p of progressBySlug.value.values()) if (!jobFinished(p.phase)) n++;
      return n;
    }),
    runningSlugs: signal<Set<string>>(new Set()),
    isOffline: signal(false),
    unreadCount: signal(0),
    gameUpdates: signal<Map<string, string>>(new Map()),
    appUpdate: signal<{ version: string; install: () => void } | null>(null),
    /** True while the offered launcher is being downloaded and installed. */
    appUpdateInstalling: signal(false),
    /** False once a check has shown that this build never updates itself. */
    selfUpdating: signal(true),
    paletteOpen: signal(false),
    toastList: signal<Toast[]>([]),
    /** The Wine runner Windows builds would run with: undefined until asked, null when none is found. */
    wineRunner: signal<WineRunner | undefined>(undefined),
    /** Windows games whose Wine folder is being made for their first start. */
    winePreparing: signal<Set<string>>(new Set()),
    /** Why a game's last start failed (with the runner's last lines), until it starts or is dismissed. */
    launchFailures: signal<Map<string, string>>(new Map()),
    /** The newest verify or repair of each game in this run; an install or uninstall drops it. */
    fileChecks: signal<Map<string, FileCheck>>(new Map()),
    /** Seconds the store last reported per slug; the library answer and game pages fill it. */
    storePlaytime: signal<Map<string, number>>(new Map()),

    // ---- remembered, not drawn.
    /**
     * The look each game was last installed with in this run, from a page that knew it. A first
     * install is not in `installedBySlug` until its `done` event has refreshed the list, yet its
     * ready toast should name the game; and a resume from a place that knows only the slug (the
     * downloads page) should still send the game's title and art.
     */
    startedLooks: new Map<string, GameLook>(),
    afterSignIn: null as AfterSignIn | null,
    /** Notifications already shown (or already waiting when the launcher started). */
    seenNotificationIds: new Set<string>(),
    firstPoll: true,
    /** The last good answers of the store's pages: a later visit draws them at once. */
    gameDetails: new Map<string, GameDetail>(),
    homeAnswer: null as HomeData | null,
    libraryAnswer: null as LibraryAnswer | null,

    /** Timers and subscriptions the store's work has started; `endStore` stops them. */
    work: {
      /** One-off timers set with `later`. */
      timeouts: new Set<Timeout>(),
      heartbeat: undefined as Interval | undefined,
      connectionCheck: undefined as Interval | undefined,
      silentUpdateCheck: undefined as Timeout | undefined,
      unlisten: [] as (() => void)[],
    },
  };
}

export type Store = ReturnType<typeof createStore>;

let current: Store | null = null;

/** Makes `s` the store every view reads and writes from now on. */
export function setStore(s: Store): Store {
  current = s;
  return s;
}

export function store(): Store {
  if (!current) throw new Error('No store yet: the document makes one as it starts (setStore)');
  return current;
}

/** Stops what the store's work left running, so that nothing of it acts after its end. */
export function endStore(s: Store): void {
  const work = s.work;
  for (const timer of work.timeouts) clearTimeout(timer);
  work.timeouts.clear();
  clearInterval(work.heartbeat);
  clearInterval(work.connectionCheck);
  clearTimeout(work.silentUpdateCheck);
  work.heartbeat = work.connectionCheck = work.silentUpdateCheck = undefined;
  for (const off of work.unlisten.splice(0)) off();
}

/** Runs `fn` once, `ms` from now, unless the store has ended by then. */
export function later(s: Store, fn: () => void, ms: number): void {
  const timer = setTimeout(() => {
    s.work.timeouts.delete(timer);
    fn();
  }, ms);
  s.work.timeouts.add(timer);
}

/** A signal of the current store, read and written as one. */
export type StoreSignal<T> = { value: T; peek(): T; subscribe(fn: (value: T) => void): () => void };
export type ReadonlyStoreSignal<T> = Readonly<StoreSignal<T>>;

class StoreView<T> {
  constructor(private readonly pick: (s: Store) => Signal<T>) {}

  get value(): T {
    return this.pick(store()).value;
  }

  set value(next: T) {
    this.pick(store()).value = next;
  }

  peek(): T {
    return this.pick(store()).peek();
  }

  subscribe(fn: (value: T) => void): () => void {
    return this.pick(store()).subscribe(fn);
  }
}

export function storeSignal<T>(pick: (s: Store) => Signal<T>): StoreSignal<T> {
  return new StoreView(pick);
}

/** A computed value of the current store. */
export function readonlyStoreSignal<T>(pick: (s: Store) => ReadonlySignal<T>): ReadonlyStoreSignal<T> {
  // Its setter is never reached: the type has none.
  return new StoreView(pick as (s: Store) => Signal<T>);
}
