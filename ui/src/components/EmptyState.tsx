import type { ComponentChildren } from 'preact';
import { navigate } from '../core/state';

type Props = {
  icon: string;
  title: string;
  lead?: string;
  cta?: { label: string; route: string };
  /** Controls of their own in place of a call to action (a Retry beside a Back, say). */
  children?: ComponentChildren;
};

export function EmptyState({ icon, title, lead, cta, children }: Props) {
  return (
    <div class="empty" data-testid="empty">
      <div class="emptyic" aria-hidden="true">
        {icon}
      </div>
      <h2>{title}</h2>
      {lead ? <p class="muted">{lead}</p> : null}
      {cta ? (
        <button type="button" class="btn primary" onClick={() => navigate(cta.route)}>
          {cta.label}
        </button>
      ) : null}
      {children}
    </div>
  );
}
