import { describe, expect, it } from 'vitest';
import { installFailureText } from './failures';
import { uiLanguage, type Lang } from './i18n';

// The back end's texts as it writes them, and what the player reads in each language.
const cases: [string, Lang, string][] = [
  ['Download failed: HTTP 503', 'en', 'The store isn’t answering (HTTP 503)'],
  ['Download failed: HTTP 503', 'cz', 'Obchod neodpovídá (HTTP 503)'],
  ['Download failed: HTTP 404', 'en', 'The store no longer has this download (HTTP 404)'],
  ['Download failed: HTTP 403', 'cz', 'Obchod stažení odmítl (HTTP 403)'],
  ['Connection lost: Timeout was reached – press Resume to continue', 'en', 'The connection dropped. Retry continues where it stopped.'],
  ['Download failed: Could not connect to server', 'en', 'The store’s download server can’t be reached. Check your connection and retry.'],
  ['You’re offline – connect to the internet to install games.', 'cz', 'Jsi offline – připoj se k internetu a zkus to znovu.'],
  ['Download was corrupted (SHA-256 mismatch) – please try again.', 'en', 'The download arrived damaged. Retry fetches it again.'],
  ['No space left on device (os error 28)', 'en', 'There isn’t enough free space on the library’s disk.'],
  ['Disk write failed: Input/output error (os error 5)', 'en', 'Couldn’t write to the library’s disk: Input/output error (os error 5)'],
  // The store's own refusal is meant for the player already and stays as it is.
  ['You don’t own Cinder Crypt yet', 'cz', 'You don’t own Cinder Crypt yet'],
];

describe('installFailureText', () => {
  it.each(cases)('%s (%s)', (message, lang, shown) => {
    uiLanguage.value = lang;
    expect(installFailureText(message)).toBe(shown);
  });
});
