import type { ComponentChildren } from 'preact';

/**
 * Columns for the stats under the title: all in one row up to four, else two even rows, so that
 * the last one (the platforms) never wraps onto a line of its own.
 */
export function statColumns(installedStats: number, ...shown: boolean[]): { '--stat-cols': string } {
  const count = installedStats + shown.filter(Boolean).length + 1;
  return { '--stat-cols': String(count <= 4 ? count : Math.ceil(count / 2)) };
}

export function Stat({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div>
      <span>{label}</span>
      <b>{children}</b>
    </div>
  );
}
