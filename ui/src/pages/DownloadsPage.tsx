import { useComputed, useSignal, type ReadonlySignal } from '@preact/signals';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { countsBytes, PHASE_TEXT } from '../components/ActionButton';
import { Cover } from '../components/Cover';
import { EmptyState } from '../components/EmptyState';
import { diskUsage } from '../core/commands';
import { installFailureText } from '../core/failures';
import { formatBytes, formatDuration, t } from '../core/i18n';
import { gameRoute } from '../core/router';
import {
  cancelInstall,
  fileJobOf,
  installedBySlug,
  lookOf,
  pausedBytes,
  pauseInstall,
  progressBySlug,
  startInstall,
  toastError,
  withoutEntry,
} from '../core/state';
import { lookOfInstalled, type DiskUsage, type GameLook, type Installed, type Progress } from '../core/types';

// ---- rows --------------------------------------------------------------------------------

/** Phases that take a job off this page: a finished or cancelled job has nothing left to do. */
const GONE = new Set(['done', 'verified', 'repaired', 'cancelled']);


/**
 * How often byte counts and speeds reach the screen. Every drawn frame costs the web process
 * a fixed amount (the whole window is composited again), far more than the few changed
 * pixels; 20 downloads at one event per 150 ms each would otherwise draw a frame every few
 * milliseconds. A new phase, a new job or a failure is drawn at once.
 */
export const REDRAW_MS = 1000;

/** Whether `next` differs from what is drawn in more than byte counts and speeds. */
export function drawNow(drawn: Map<string, Progress>, next: Map<string, Progress>): boolean {
  if (drawn.size !== next.size) return true;
  for (const [slug, p] of next) {
    const d = drawn.get(slug);
    if (!d || d.phase !== p.phase || d.message !== p.message) return true;
  }
  return false;
}

/** The progress map as the page draws it: follows the shared one, byte counts at most once per REDRAW_MS. */
function useDrawnProgress(): ReadonlySignal<Map<string, Progress>> {
  const drawn = useSignal(progressBySlug.peek());
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const flush = () => {
      clearTimeout(timer);
      timer = undefined;
      drawn.value = progressBySlug.peek();
    };
    const off = progressBySlug.subscribe((next) => {
      if (next === drawn.peek()) return;
      if (drawNow(drawn.peek(), next)) flush();
      else if (timer === undefined) timer = setTimeout(flush, REDRAW_MS);
    });
    return () => {
      off();
      clearTimeout(timer);
    };
  }, []);
  return drawn;
}

/** Slugs of the jobs listed as active rows, in the map's order. Failed jobs stay, to be resumed. */
export function activeSlugs(map: Map<string, Progress>): string[] {
  const out: string[] = [];
  for (const [slug, p] of map) if (!GONE.has(p.phase)) out.push(slug);
  return out;
}

/** Seconds still to go, or null when the speed or the size is unknown or nothing is left. */
export function timeLeft(p: Progress): number | null {
  if (!(p.bytesPerSec > 0) || !(p.total > 0)) return null;
  const secs = Math.round((p.total - p.received) / p.bytesPerSec);
  return secs === 0 ? null : secs;
}

/**
 * Percent of the bar filled: the real share while bytes move or wait, full once they are in. A
 * failed download shows how far it really got, which is where Retry picks up.
 */
export function barWidth(p: Progress): number {
  const bytesCount = p.phase === 'downloading' || p.phase === 'paused' || p.phase === 'error';
  if (!bytesCount && !countsBytes(p)) return 100;
  if (!(p.total > 0)) return 0;
  return Math.min(100, Math.max(0, (p.received / p.total) * 100));
}

/** What a failed job says: what went wrong, in the player's words, and how much is already here. */
export function failureLine(p: Progress): string {
  const what = installFailureText(p.message);
  return p.received > 0 ? `${what} · ${t('downloadedSoFar', { n: formatBytes(p.received) })}` : what;
}

/** The muted line under a row's bar; a failed job says what went wrong instead. */
export function downloadLine(p: Progress): string {
  if (p.phase === 'error') return failureLine(p);
  const key = PHASE_TEXT[p.phase as keyof typeof PHASE_TEXT];
  let line = `${key ? t(key) : p.phase} · ${formatBytes(p.received)}`;
  if (p.total > 0) line += ` / ${formatBytes(p.total)}`;
  if (p.phase === 'downloading') {
    line += ` · ${formatBytes(p.bytesPerSec)}/s`;
    const secs = timeLeft(p);
    if (secs !== null) line += ` · ${formatDuration(secs)}`;
  }
  return line;
}

/**
 * What a resume sends with the install: the installed record's look when the game is here (an
 * update keeps its cover), else the slug alone, which is all a first install that was paused
 * in an earlier run still knows of itself.
 */
export function resumeLook(slug: string, installed: Installed | undefined): GameLook {
  if (installed) return lookOfInstalled(installed);
  return lookOf(slug);
}

/** Resume for a paused download; Retry for a failed one, which picks up from the bytes it kept. */
function ResumeButton({ slug, installed, retry }: { slug: string; installed: Installed | undefined; retry?: boolean }) {
  return (
    <button
      type="button"
      class="btn sm primary"
      data-testid={retry ? 'dl-retry' : 'dl-resume'}
      onClick={() => startInstall(resumeLook(slug, installed))}
    >
      {retry ? `⟳ ${t('retry')}` : `⏵ ${t('resume')}`}
    </button>
  );
}

/** The game a row is about, as its cover and title: never the bare slug when anything knows better. */
function RowName({ slug }: { slug: string }) {
  const look = useComputed(() => lookOf(slug)).value;
  return (
    <a class="dlname" href={`#${gameRoute(slug)}`}>
      <Cover game={look} size="sm" />
      <b>{look.title}</b>
    </a>
  );
}

/**
 * A failed verify or repair has no download to resume: the game page offers them again. Its row
 * goes at once, as nothing may be left for the back end to cancel and answer with "cancelled".
 */
function dismissFailedCheck(slug: string): void {
  cancelInstall(slug);
  progressBySlug.value = withoutEntry(progressBySlug.value, slug);
}

function CancelButton({ slug, onCancel = cancelInstall }: { slug: string; onCancel?: (slug: string) => void }) {
  return (
    <button
      type="button"
      class="btn sm ghost"
      title={t('cancel')}
      aria-label={t('cancel')}
      onClick={() => onCancel(slug)}
    >
      ✕
    </button>
  );
}

/**
 * One job under way. It reads its own entry of the drawn map through a computed value, so an
 * update redraws the rows whose job changed and leaves the others alone.
 */
function DownloadRow({ slug, drawn }: { slug: string; drawn: ReadonlySignal<Map<string, Progress>> }) {
  const p = useComputed(() => drawn.value.get(slug)).value;
  const installed = useComputed(() => installedBySlug.value.get(slug)).value;
  const checkFailed = useComputed(() => fileJobOf(slug) !== null && drawn.value.get(slug)?.phase === 'error').value;
  if (!p) return null;
  const name = installed?.title ?? lookOf(slug).title;
  const width = barWidth(p);
  return (
    <div class={`dlrow ${p.phase}`} data-testid="dl-row" data-slug={slug}>
      <RowName slug={slug} />
      <div
        class="dlbar"
        role="progressbar"
        aria-label={name}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(width)}
      >
        <i style={{ width: `${width}%` }} />
      </div>
      <div class="muted small">
        {p.phase === 'error' ? (
          <span class="err" role="alert" title={p.message}>
            {failureLine(p)}
          </span>
        ) : (
          downloadLine(p)
        )}
      </div>
      <div class="btnrow">
        {p.phase === 'downloading' ? (
          <button type="button" class="btn sm ghost" data-testid="dl-pause" onClick={() => pauseInstall(slug)}>
            ⏸ {t('pause')}
          </button>
        ) : null}
        {p.phase === 'paused' ? <ResumeButton slug={slug} installed={installed} /> : null}
        {p.phase === 'error' && !checkFailed ? <ResumeButton slug={slug} installed={installed} retry /> : null}
        <CancelButton slug={slug} onCancel={checkFailed ? dismissFailedCheck : cancelInstall} />
      </div>
    </div>
  );
}

/** A download the back end keeps from an earlier run (or a pause this run's map does not hold). */
function StoredRow({ slug, bytes }: { slug: string; bytes: number }) {
  const installed = useComputed(() => installedBySlug.value.get(slug)).value;
  return (
    <div class="dlrow paused" data-testid="dl-stored" data-slug={slug}>
      <RowName slug={slug} />
      <div class="muted small">
        {t('paused')} · {formatBytes(bytes)}
      </div>
      <div class="btnrow">
        <ResumeButton slug={slug} installed={installed} />
        <CancelButton slug={slug} />
      </div>
    </div>
  );
}

// ---- disk usage --------------------------------------------------------------------------

export const diskColours = ['#FF2E88', '#00E5FF', '#B6FF3B', '#7B2BFF', '#FFB547', '#3AF0C0'];

/** The share of the disk below which a game's segment would vanish from the bar. */
const MIN_SEGMENT = 0.6;

export type DiskSegment = { slug: string; title: string; sizeBytes: number; width: number; colour: string };

/** One segment per game in the answer's order; each keeps its colour wherever it is listed. */
export function diskSegments(d: DiskUsage): DiskSegment[] {
  const disk = Math.max(1, d.diskBytes);
  return (d.games ?? []).map((g, i) => ({
    slug: g.slug,
    title: g.title,
    sizeBytes: g.sizeBytes,
    width: Math.max(MIN_SEGMENT, (g.sizeBytes / disk) * 100),
    colour: diskColours[i % diskColours.length],
  }));
}

/** Unfinished downloads, drawn as a segment of their own so that the legend's figure has a place. */
export function downloadsWidth(d: DiskUsage): number {
  if (!(d.downloadsBytes > 0)) return 0;
  return Math.max(MIN_SEGMENT, (d.downloadsBytes / Math.max(1, d.diskBytes)) * 100);
}

/** Everything else in use on the volume; never negative when the figures disagree. */
export function otherWidth(d: DiskUsage): number {
  const used = d.diskBytes - d.freeBytes - d.gamesBytes - Math.max(0, d.downloadsBytes || 0);
  return Math.max(0, (used / Math.max(1, d.diskBytes)) * 100);
}

/** Bytes in use by neither the games nor the downloads: what the "other" segment stands for. */
export function otherBytes(d: DiskUsage): number {
  return Math.max(0, d.diskBytes - d.freeBytes - d.gamesBytes - Math.max(0, d.downloadsBytes || 0));
}

/** The legend's swatch for all games at once: a strip of the colours the games take in the bar. */
export function gamesSwatch(segments: DiskSegment[]): string {
  const colours = segments.length ? [...new Set(segments.map((s) => s.colour))] : [diskColours[0]];
  return colours.length === 1 ? colours[0] : `linear-gradient(90deg, ${colours.join(', ')})`;
}

/** Largest first; a copy, so the bar keeps the answer's order. */
export function bySize(segments: DiskSegment[]): DiskSegment[] {
  return [...segments].sort((a, b) => b.sizeBytes - a.sizeBytes);
}

function DiskDetails({ disk }: { disk: DiskUsage }) {
  const segments = useMemo(() => diskSegments(disk), [disk]);
  const sorted = useMemo(() => bySize(segments), [segments]);
  const installed = installedBySlug.value;
  return (
    <>
      <div class="muted small mono">{disk.libraryDir}</div>
      <div class="diskbar">
        {segments.map((s) => (
          <span
            key={s.slug}
            title={`${s.title} · ${formatBytes(s.sizeBytes)}`}
            style={{ width: `${s.width}%`, background: s.colour }}
          />
        ))}
        {disk.downloadsBytes > 0 ? (
          <span
            class="parts"
            title={`${t('partial')} · ${formatBytes(disk.downloadsBytes)}`}
            style={{ width: `${downloadsWidth(disk)}%` }}
          />
        ) : null}
        <span class="other" title={t('diskOther')} style={{ width: `${otherWidth(disk)}%` }} />
      </div>
      {/* One entry per kind of segment, each with the swatch it has in the bar; the empty rest of
          the bar is the free space. */}
      <div class="disklegend">
        <span>
          <i class="sw" style={{ background: gamesSwatch(segments) }} aria-hidden="true" />
          <b>{formatBytes(disk.gamesBytes)}</b> {t('gamesTotal')}
        </span>
        {disk.downloadsBytes > 0 ? (
          <span>
            <i class="sw parts" aria-hidden="true" />
            <b>{formatBytes(disk.downloadsBytes)}</b> {t('partial')}
          </span>
        ) : null}
        <span>
          <i class="sw other" aria-hidden="true" />
          <b>{formatBytes(otherBytes(disk))}</b> {t('diskOther')}
        </span>
        <span>
          <i class="sw free" aria-hidden="true" />
          <b>{formatBytes(disk.freeBytes)}</b> {t('freeSpace')} / {formatBytes(disk.diskBytes)}
        </span>
      </div>
      <div class="disklist">
        {sorted.map((s) => {
          const game = installed.get(s.slug);
          return (
            <a key={s.slug} class="diskrow" href={`#${gameRoute(s.slug)}`}>
              <span class="sw" style={{ background: s.colour }} aria-hidden="true" />
              {game ? <Cover game={game} size="sm" /> : null}
              <span>{s.title}</span>
              <b>{formatBytes(s.sizeBytes)}</b>
            </a>
          );
        })}
      </div>
    </>
  );
}

function DiskCard() {
  // Asked again only when a game arrives or goes: a new playtime or cover leaves the set alone.
  const installedKey = useComputed(() => JSON.stringify([...installedBySlug.value.keys()].sort())).value;
  const [disk, setDisk] = useState<DiskUsage | null>(null);
  useEffect(() => {
    // Only the newest answer is drawn: a slower earlier one must not replace it.
    let live = true;
    diskUsage()
      .then((d) => live && setDisk(d))
      .catch((err) => {
        if (!live) return;
        setDisk(null);
        toastError(err);
      });
    return () => {
      live = false;
    };
  }, [installedKey]);
  return (
    <section class="card disk" data-testid="disk-usage">
      <h2>💾 {t('diskUsage')}</h2>
      {disk ? <DiskDetails disk={disk} /> : null}
    </section>
  );
}

// ---- page --------------------------------------------------------------------------------

export function DownloadsPage() {
  const drawn = useDrawnProgress();
  // A text key, so that the page redraws when a job joins or leaves the list, not on every
  // progress update: those redraw only their own row.
  const activeKey = useComputed(() => JSON.stringify(activeSlugs(drawn.value))).value;
  const active = useMemo(() => JSON.parse(activeKey) as string[], [activeKey]);
  const paused = pausedBytes.value;
  const stored = useMemo(() => {
    const shown = new Set(active);
    return [...paused].filter(([slug]) => !shown.has(slug));
  }, [active, paused]);

  return (
    <div class="page downloads">
      <div class="pagehead">
        <h1>{t('downloads')}</h1>
      </div>
      {active.length === 0 && stored.length === 0 ? (
        <EmptyState icon="⬇" title={t('emptyDownloads')} lead={t('emptyDownloadsLead')} />
      ) : (
        <div class="dllist" data-testid="downloads">
          {active.map((slug) => (
            <DownloadRow key={slug} slug={slug} drawn={drawn} />
          ))}
          {stored.map(([slug, bytes]) => (
            <StoredRow key={`stored:${slug}`} slug={slug} bytes={bytes} />
          ))}
        </div>
      )}
      <DiskCard />
    </div>
  );
}
