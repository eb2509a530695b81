// What the game page makes of the store's answer before drawing it.
import { lookOfInstalled, type GameDetail, type Installed } from '../../core/types';

/** What the page can draw of an installed game whose detail has not come (or cannot). */
export function fallbackDetail(g: Installed): GameDetail {
  return {
    ...lookOfInstalled(g),
    tagline: '',
    description: '',
    screenshots: [],
    builds: [],
    achievements: [],
    reviews: [],
    platforms: [],
    tags: [],
    webUrl: null,
    genre: '',
    free: false,
    price: '',
    gameOfWeek: false,
  };
}

export function paragraphs(description: string): string[] {
  return description.split(/\n\s*\n/).filter((p) => p.trim() !== '');
}

export function stars(rating: number): string {
  const n = Math.max(0, Math.min(5, Math.round(rating) || 0));
  return '★'.repeat(n) + '☆'.repeat(5 - n);
}
