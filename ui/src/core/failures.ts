// What a failed install was about, in words a player understands. The back end's texts are
// written for the log and the toast title and stay as they are; the rows and the game page show
// what went wrong and what Retry will do, in the chosen language. A text we do not know is shown
// unchanged: the store's own refusals (a game not owned, a build withdrawn) are already meant
// for the player.
import { t } from './i18n';

type Rule = { match: RegExp; text: (m: RegExpMatchArray) => string };

const RULES: Rule[] = [
  {
    match: /^Download failed: HTTP (\d{3})$/,
    text: (m) => {
      const code = Number(m[1]);
      if (code >= 500) return t('failStoreDown', { code });
      if (code === 404 || code === 410) return t('failGone', { code });
      return t('failRefused', { code });
    },
  },
  { match: /^Connection lost: /, text: () => t('failConnectionLost') },
  { match: /^Download failed: /, text: () => t('failNoConnection') },
  { match: /^You’re offline – connect to the internet to install games\.$/, text: () => t('failOffline') },
  { match: /^Download was corrupted \(SHA-256 mismatch\)/, text: () => t('failCorrupted') },
  { match: /^Download was larger than announced/, text: () => t('failTooLong') },
  { match: /No space left on device|not enough (free )?space/i, text: () => t('failNoSpace') },
  { match: /^Disk write failed: (.*)$/, text: (m) => t('failDisk', { why: m[1] }) },
  { match: /^Could not get the download$/, text: () => t('failNoDownload') },
];

export function installFailureText(message: string): string {
  for (const rule of RULES) {
    const m = message.match(rule.match);
    if (m) return rule.text(m);
  }
  return message;
}
