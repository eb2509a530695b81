import type { ComponentChildren } from 'preact';
import { t } from '../core/i18n';

export function GameRow({ title, more, children }: { title: string; more?: string; children: ComponentChildren }) {
  return (
    <section class="row">
      <div class="rowhead">
        <h2>{title}</h2>
        {more ? (
          <a class="more" href={more}>
            {t('seeAll')} →
          </a>
        ) : null}
      </div>
      <div class="rowscroll">{children}</div>
    </section>
  );
}
