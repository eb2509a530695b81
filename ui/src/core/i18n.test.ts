import { describe, expect, it } from 'vitest';
import {
  czechCounts,
  czechForm,
  czechStrings,
  englishCounts,
  englishStrings,
  formatBytes,
  formatDate,
  formatDuration,
  formatNumber,
  formatPercent,
  formatPlaytime,
  genreName,
  initialLanguage,
  translate,
  translateCount,
  uiLanguage,
  type CountKey,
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

});

// Czech separates a number from its percent sign, and groups thousands, with a space that does
// not break (U+00A0); written out here so that a plain space would fail.
const NBSP = '\u00a0';

describe('numbers in the language of the interface', () => {
  it.each<['en' | 'cz', string, () => string, string]>([
    ['en', 'a size', () => formatBytes(629460173), '600.3 MB'],
    ['cz', 'a size', () => formatBytes(629460173), '600,3 MB'],
    ['en', 'a size in GB', () => formatBytes(2.5 * 1073741824), '2.50 GB'],
    ['cz', 'a size in GB', () => formatBytes(2.5 * 1073741824), '2,50 GB'],
    ['cz', 'a size just under a GB is not grouped', () => formatBytes(1073741823), '1024,0 MB'],
    ['cz', 'whole kilobytes have no decimals', () => formatBytes(1536), '2 KB'],
    ['en', 'a playtime', () => formatPlaytime(5400), '1.5 h'],
    ['cz', 'a playtime', () => formatPlaytime(5400), '1,5 h'],
    ['cz', 'a playtime in minutes', () => formatPlaytime(90), '2 min'],
    ['en', 'a whole percentage', () => formatPercent(30), '30%'],
    ['cz', 'a whole percentage', () => formatPercent(30), `30${NBSP}%`],
    ['en', 'a percentage with a decimal', () => formatPercent(88.1), '88.1%'],
    ['cz', 'a percentage with a decimal', () => formatPercent(88.1), `88,1${NBSP}%`],
    ['en', 'a percentage rounded to one decimal', () => formatPercent(12.345), '12.3%'],
    ['en', 'a percentage without decimals', () => formatPercent(41.6, 0), '42%'],
    ['en', 'a count', () => formatNumber(1234), '1,234'],
    ['cz', 'a count', () => formatNumber(12345), `12${NBSP}345`],
    ['en', 'seconds to go', () => formatDuration(15), '15s'],
    ['cz', 'seconds to go', () => formatDuration(15), '15 s'],
    ['en', 'minutes to go', () => formatDuration(150), '3 min'],
    ['en', 'hours to go', () => formatDuration(5400), '1.5 h'],
    ['cz', 'hours to go', () => formatDuration(5400), '1,5 h'],
    ['en', 'one result', () => translateCount('resultCount', 1), '1 result'],
    ['en', 'no results', () => translateCount('resultCount', 0), '0 results'],
    ['en', 'many results, grouped', () => translateCount('resultCount', 1500), '1,500 results'],
    ['cz', 'one result', () => translateCount('resultCount', 1), '1 výsledek'],
    ['cz', 'two results', () => translateCount('resultCount', 2), '2 výsledky'],
    ['cz', 'four results', () => translateCount('resultCount', 4), '4 výsledky'],
    ['cz', 'five results', () => translateCount('resultCount', 5), '5 výsledků'],
    ['cz', 'no results', () => translateCount('resultCount', 0), '0 výsledků'],
    ['cz', 'twenty-two results', () => translateCount('resultCount', 22), '22 výsledků'],
  ])('%s: %s', (lang, _name, write, text) => {
    uiLanguage.value = lang;
    expect(write()).toBe(text);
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
    ['placeholder in Czech', 'cz', 'sessionDone', { t: '1,5 h' }, 'Odehráno 1,5 h'],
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

describe('texts with a count', () => {
  it.each([
    [0, 'many'],
    [1, 'one'],
    [2, 'few'],
    [3, 'few'],
    [4, 'few'],
    [5, 'many'],
    [11, 'many'],
    [21, 'many'],
    [22, 'many'],
    [104, 'many'],
  ])('Czech %d takes the %s form', (n, form) => {
    expect(czechForm(n)).toBe(form);
  });

  it.each<['en' | 'cz', CountKey, number, string]>([
    ['en', 'filesIntact', 1, '1 file is as installed'],
    ['en', 'filesIntact', 2, 'All 2 files are as installed'],
    ['en', 'filesDamaged', 0, '0 files are damaged'],
    ['en', 'filesRepaired', 1, 'Repaired 1 file'],
    ['en', 'filesRepaired', 5, 'Repaired 5 files'],
    ['cz', 'filesIntact', 1, '1 soubor je v pořádku'],
    ['cz', 'filesIntact', 2, 'Všechny 2 soubory jsou v pořádku'],
    ['cz', 'filesIntact', 5, 'Všech 5 souborů je v pořádku'],
    ['cz', 'filesDamaged', 1, '1 soubor je poškozený'],
    ['cz', 'filesDamaged', 2, '2 soubory jsou poškozené'],
    ['cz', 'filesDamaged', 5, '5 souborů je poškozených'],
    ['cz', 'filesRepaired', 1, 'Opraven 1 soubor'],
    ['cz', 'filesRepaired', 2, 'Opraveny 2 soubory'],
    ['cz', 'filesRepaired', 5, 'Opraveno 5 souborů'],
    ['cz', 'moreFiles', 1, 'a 1 další…'],
    ['cz', 'moreFiles', 2, 'a 2 další…'],
    ['cz', 'moreFiles', 5, 'a 5 dalších…'],
  ])('%s %s for %d', (lang, key, n, text) => {
    uiLanguage.value = lang;
    expect(translateCount(key, n)).toBe(text);
  });

  it('fills the other placeholders too', () => {
    expect(translateCount('userFilesDeleted', 3, { size: formatBytes(12 * 1024) })).toBe(
      'Also deletes 3 files the game made (12 KB), such as saves.',
    );
    uiLanguage.value = 'cz';
    expect(translateCount('userFilesDeleted', 2, { size: '$&' })).toBe(
      'Smažou se i 2 soubory, které hra vytvořila ($&), například uložené pozice.',
    );
  });

  it('has every form of every text in both languages, each with its count', () => {
    expect(Object.keys(czechCounts).sort()).toEqual(Object.keys(englishCounts).sort());
    const forms = [
      ...Object.entries(englishCounts).flatMap(([key, f]) => [[key, f.one], [key, f.other]]),
      ...Object.entries(czechCounts).flatMap(([key, f]) => [[key, f.one], [key, f.few], [key, f.many]]),
    ];
    for (const [key, text] of forms) expect(text, key).toContain('{n}');
  });
});
