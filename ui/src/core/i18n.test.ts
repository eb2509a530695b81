import { describe, expect, it } from 'vitest';
import {
  czechStrings,
  englishStrings,
  formatBytes,
  formatDate,
  formatPlaytime,
  genreName,
  initialLanguage,
  translate,
  uiLanguage,
  type Key,
} from './i18n';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 104858, '5.1 MB'],
    [1073741823, '1024.0 MB'],
    [1073741824, '1.00 GB'],
    [2.5 * 1073741824, '2.50 GB'],
  ])('%d bytes read %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it('keeps the decimal point in Czech', () => {
    uiLanguage.value = 'cz';
    expect(formatBytes(1572864)).toBe('1.5 MB');
  });
});

describe('formatPlaytime', () => {
  it.each([
    [undefined, '0 min'],
    [0, '0 min'],
    [20, '1 min'],
    [29, '1 min'],
    [90, '2 min'],
    [149, '2 min'],
    [150, '3 min'],
    [3599, '60 min'],
    [3600, '1.0 h'],
    [5400, '1.5 h'],
    [36000, '10.0 h'],
  ])('%s seconds read %s', (s, text) => {
    expect(formatPlaytime(s)).toBe(text);
  });

  it('keeps the decimal point in Czech', () => {
    uiLanguage.value = 'cz';
    expect(formatPlaytime(5400)).toBe('1.5 h');
  });
});

describe('formatDate', () => {
  // Noon UTC, so that no time zone moves the day.
  const noon = Date.UTC(2024, 2, 15, 12) / 1000;

  it.each([0, null, undefined, ''])('%s reads Never', (v) => {
    expect(formatDate(v as never)).toBe('Never');
  });

  it('writes epoch seconds and date texts in the language of the interface', () => {
    expect(formatDate(noon)).toBe('Mar 15, 2024');
    expect(formatDate('2024-03-15T12:00:00Z')).toBe('Mar 15, 2024');
    uiLanguage.value = 'cz';
    expect(formatDate(noon)).toBe('15. 3. 2024');
    expect(formatDate(0)).toBe('Nikdy');
  });
});

describe('translate', () => {
  it.each<[string, 'en' | 'cz', Key, Record<string, string> | undefined, string]>([
    ['English text', 'en', 'store', undefined, 'Store'],
    ['Czech text', 'cz', 'store', undefined, 'Obchod'],
    ['placeholder', 'en', 'sessionDone', { t: '1.5 h' }, 'Played 1.5 h'],
    ['placeholder in Czech', 'cz', 'sessionDone', { t: '1.5 h' }, 'Odehráno 1.5 h'],
    ['unnamed placeholder stays', 'en', 'sessionDone', { x: '1' }, 'Played {t}'],
    ['no values at all', 'en', 'confirmUninstall', undefined, 'Uninstall {g}? Saved games inside the game folder will be deleted.'],
    ['replacement patterns stay literal', 'en', 'sessionDone', { t: '$& $1' }, 'Played $& $1'],
    ['title', 'en', 'confirmUninstall', { g: 'Neon Drift' }, 'Uninstall Neon Drift? Saved games inside the game folder will be deleted.'],
  ])('%s', (_name, lang, key, values, text) => {
    uiLanguage.value = lang;
    expect(translate(key, values)).toBe(text);
  });

  it('falls back to English where the Czech table lacks a key', () => {
    const saved = czechStrings.retry;
    delete czechStrings.retry;
    try {
      uiLanguage.value = 'cz';
      expect(translate('retry')).toBe('Retry');
    } finally {
      czechStrings.retry = saved;
    }
  });

  it('has a Czech text for every key, and only for known keys', () => {
    expect(Object.keys(czechStrings).sort()).toEqual(Object.keys(englishStrings).sort());
    for (const [key, text] of Object.entries(czechStrings)) expect(text, key).not.toBe('');
  });

  it('names the store domain in the texts that mention it', () => {
    for (const lang of ['en', 'cz'] as const) {
      uiLanguage.value = lang;
      expect(translate('profile')).toMatch(/quilmor\.gg$/);
      expect(translate('signInLead')).toContain('quilmor.gg');
    }
  });
});

describe('initialLanguage', () => {
  it.each([
    ['cs', 'cz'],
    ['cs-CZ', 'cz'],
    ['CS-cz', 'cz'],
    ['en-US', 'en'],
    ['sk', 'en'],
    ['', 'en'],
    [undefined, 'en'],
  ])('%s gives %s', (browser, lang) => {
    expect(initialLanguage(browser)).toBe(lang);
  });
});

describe('genreName', () => {
  it.each([
    ['en', 'Horror', 'Horror'],
    ['cz', 'Horror', 'Horor'],
    ['cz', 'Action', 'Akční'],
    // A genre the store adds later shows as the store names it, in both languages.
    ['cz', 'Rhythm', 'Rhythm'],
    ['cz', 'constructor', 'constructor'],
  ] as const)('%s: %s is %s', (lang, id, name) => {
    uiLanguage.value = lang;
    expect(genreName(id)).toBe(name);
  });
});
