// Every visible text goes through `translate`; counts, sizes, playtimes, percentages and dates
// through the formatters below, in the active language's way of writing numbers. The Czech
// table speaks to the user in the informal second person.
import { STORE_WEB_DOMAIN } from './config';
import { storeSignal } from './store';

export type Lang = 'en' | 'cz';

export const englishStrings = {
  // shell and navigation
  store: 'Store',
  library: 'Library',
  friends: 'Friends',
  downloads: 'Downloads',
  settings: 'Settings',
  search: 'Search games…',
  searchHint: 'Search games, your library, actions',
  keyboardHint: '↑↓←→ navigate · Enter open · Esc back · Ctrl+K search',
  offline: 'Offline – showing saved data',
  installed: 'Installed',
  signIn: 'Sign in',
  // store and search
  gotw: 'Game of the week',
  staffPicks: 'Staff picks',
  newReleases: 'New releases',
  browserGames: 'Play instantly',
  desktopGames: 'Download & play',
  seeAll: 'See all',
  free: 'Free',
  by: 'by',
  results: 'results',
  all: 'All',
  desktop: 'Desktop',
  browser: 'Browser',
  sortRec: 'Recommended',
  sortNew: 'Newest',
  sortTop: 'Top rated',
  noResults: 'No games found',
  tryOther: 'Try another search or clear the filters.',
  clearFilters: 'Clear filters',
  paletteLibrarySub: 'Installed and played games, wishlist',
  paletteFriendsSub: 'Friends, requests and notifications',
  paletteDownloadsSub: 'Installs and updates under way',
  paletteDiskSub: 'How much room the games take',
  paletteSettingsSub: 'Library folder, language, updates',
  paletteLanguageSub: 'Language of the launcher',
  viewGame: 'View game',
  platformLabel: 'Platform',
  sortLabel: 'Order',
  offlineTitle: 'You’re offline',
  storeOfflineLead: 'The store can’t be reached and nothing from it is saved yet. Your installed games work offline.',
  searchOfflineLead: 'Search needs the store, and nothing is saved for this search yet.',
  storeDown: 'The store isn’t answering',
  storeDownLead: 'Try again in a moment.',
  goLibrary: 'Open your library',
  goBack: 'Back',
  gameLoadFailed: 'This game can’t be loaded',
  gameOfflineLead: 'You’re offline, and this game’s page isn’t saved yet.',
  // genres of the store's fixed genre bar, by the store's genre id
  genreAction: 'Action',
  genreAdventure: 'Adventure',
  genrePuzzle: 'Puzzle',
  genrePlatformer: 'Platformer',
  genreStrategy: 'Strategy',
  genreCozy: 'Cozy',
  genreRPG: 'RPG',
  genreRoguelike: 'Roguelike',
  genreHorror: 'Horror',
  // game actions and phases
  install: 'Install',
  play: 'Play',
  update: 'Update',
  playBrowser: 'Play in browser',
  resume: 'Resume',
  pause: 'Pause',
  cancel: 'Cancel',
  uninstall: 'Uninstall',
  openFolder: 'Show files',
  queued: 'Starting…',
  downloading: 'Downloading',
  verifying: 'Verifying',
  extracting: 'Unpacking',
  repairing: 'Repairing',
  verified: 'Verified',
  repaired: 'Repaired',
  paused: 'Paused',
  running: 'Playing',
  notAvailable: 'Not available for your system yet',
  updateAvailable: 'Update available',
  installedSize: 'on disk',
  confirmUninstall: 'Uninstall {g}? Saved games inside the game folder will be deleted.',
  yes: 'Uninstall',
  no: 'Keep',
  // quilmor:// links: a link opens a page and asks; only the click acts
  linkInstall: 'Install {g}?',
  linkPlay: 'Play {g}?',
  linkBad: 'That link can’t be opened',
  // game page
  wishlist: 'Wishlist',
  addWishlist: 'Add to wishlist',
  onWishlist: 'On wishlist',
  achievements: 'Achievements',
  ofPlayers: 'of players',
  points: 'pts',
  unlocked: 'Achievement unlocked',
  reviews: 'Reviews',
  about: 'About',
  version: 'Version',
  size: 'Size',
  playtime: 'Playtime',
  lastPlayed: 'Last played',
  never: 'Never',
  // checking and repairing an installed game's files
  verifyFiles: 'Verify files',
  repair: 'Repair',
  damageMissing: 'missing',
  damageContent: 'changed',
  damageSize: 'wrong size',
  damageKind: 'wrong kind',
  damageMode: 'permissions changed',
  repairNeedsUpdate: 'This game has an update, v{v}, and it must be installed to repair the game.',
  verifyFailed: 'Verification failed',
  repairFailed: 'Repair failed',
  // library and downloads
  owned: 'Played & downloaded',
  empty: 'Nothing here yet',
  emptyLibrary: 'Your library is empty',
  emptyLibraryLead: 'Install a game from the store – it takes one click.',
  goStore: 'Browse the store',
  emptyWishlist: 'Your wishlist is empty',
  emptyDownloads: 'No downloads running',
  emptyDownloadsLead: 'Installs and updates show up here.',
  diskUsage: 'Disk usage',
  gamesTotal: 'games',
  partial: 'unfinished downloads',
  freeSpace: 'free',
  loginToSee: 'Sign in to see your friends, wishlist and achievements.',
  // friends and notifications
  online: 'Online',
  offlineS: 'Offline',
  requests: 'Friend requests',
  accept: 'Accept',
  decline: 'Decline',
  findPeople: 'Find people by username',
  activity: 'Friend activity',
  noFriends: 'No friends yet',
  noFriendsLead: 'Find people you know by their Quilmor username and see what they play.',
  remove: 'Remove',
  block: 'Block',
  requestSent: 'Request sent',
  outgoingRequests: 'Sent requests',
  friendMenu: 'Remove or block {name}',
  addFriend: 'Add {name} as a friend',
  notifications: 'Notifications',
  friendReq: 'sent you a friend request',
  friendAcc: 'accepted your friend request',
  profile: `Profile on ${STORE_WEB_DOMAIN}`,
  // sign-in and settings
  signOut: 'Sign out',
  signInTitle: 'Sign in with your Quilmor account',
  signInLead: `We’ll open ${STORE_WEB_DOMAIN} in your browser. Confirm this code there – your password never touches the app.`,
  waiting: 'Waiting for confirmation…',
  openAgain: 'Open the browser again',
  noAccount: 'No account? It’s free.',
  createAccount: 'Create one',
  browseOffline: 'Browse without signing in',
  retry: 'Retry',
  account: 'Account',
  language: 'Language',
  libraryFolder: 'Library folder',
  change: 'Change…',
  autoUpdate: 'Update installed games automatically',
  closeToTray: 'Keep running in the tray when the window is closed',
  reduceMotion: 'Reduce animations',
  appVersion: 'App version',
  checkUpdates: 'Check for updates',
  upToDate: 'You’re up to date',
  updateReady: 'A new version of Quilmor is ready',
  restart: 'Restart now',
  later: 'Later',
  codeExpired: 'Code expired',
  unusableCode: 'The store sent an unusable sign-in code',
  signInDenied: 'The sign-in was refused in the browser. Press Retry to start again.',
  signInExpired: 'This code expired before it was confirmed. Press Retry for a new one.',
  signInAddress: 'If your browser didn’t open, open this address in it:',
  copy: 'Copy',
  copied: 'Address copied',
  copyFailed: 'Couldn’t copy – select the address and copy it yourself',
  updatesBySystem: 'This build of Quilmor doesn’t update itself: new versions come with your system’s updates.',
  // what a failed install was about, in the user's words
  failStoreDown: 'The store isn’t answering (HTTP {code})',
  failRefused: 'The store refused the download (HTTP {code})',
  failGone: 'The store no longer has this download (HTTP {code})',
  failConnectionLost: 'The connection dropped. Retry continues where it stopped.',
  failNoConnection: 'The store’s download server can’t be reached. Check your connection and retry.',
  failOffline: 'You’re offline – connect to the internet, then retry.',
  failCorrupted: 'The download arrived damaged. Retry fetches it again.',
  failTooLong: 'The download was larger than the store said. Retry fetches it again.',
  failNoSpace: 'There isn’t enough free space on the library’s disk.',
  failDisk: 'Couldn’t write to the library’s disk: {why}',
  failNoDownload: 'The store didn’t give a download for this game. Retry in a moment.',
  downloadedSoFar: '{n} downloaded',
  buyOnStore: 'Buy on the store',
  notOwnedLead: 'You don’t own this game yet: buy it on the store, then install it here.',
  playingNow: 'Playing now',
  downloadSize: 'Download size',
  installedSizeLabel: 'Installed size',
  friendsLastKnown: 'You’re offline – this is what the store last said about your friends.',
  diskOther: 'other files',
  // notices and player
  installedOk: 'is ready to play',
  installFailed: 'Install failed',
  sessionDone: 'Played {t}',
  hours: 'h',
  minutes: 'min',
  close: 'Close',
  fullscreen: 'Fullscreen',
  // Windows games through Wine
  installWindows: 'Install (Windows build, runs with Wine)',
  needsWine: 'Not available for Linux · Windows build needs Wine',
  wineHint: 'Install Wine: sudo apt install wine',
  winePreparing: 'Preparing Wine for the first start…',
  launchFailed: 'The game could not start',
  stopGame: 'Stop',
  windowsGames: 'Windows games',
  wineNotFound: 'No Wine found',
  wineNoVersion: 'It did not say its version',
  wineFromSettings: 'chosen by you',
  wineFromPath: 'found on this system',
  buildWindows: 'Windows build · Wine',
  buildLinux: 'Linux build',
  keepWineFolder: 'Keep the game’s Wine folder (its saves)',
  dismiss: 'Dismiss',
};

export type Key = keyof typeof englishStrings;

export const czechStrings: Partial<Record<Key, string>> = {
  store: 'Obchod',
  library: 'Knihovna',
  friends: 'Přátelé',
  downloads: 'Stahování',
  settings: 'Nastavení',
  search: 'Hledat hry…',
  searchHint: 'Hledej hry, svou knihovnu, akce',
  keyboardHint: '↑↓←→ pohyb · Enter otevřít · Esc zpět · Ctrl+K hledat',
  offline: 'Offline – ukazuju uložená data',
  installed: 'Nainstalováno',
  signIn: 'Přihlásit se',
  gotw: 'Hra týdne',
  staffPicks: 'Tipy redakce',
  newReleases: 'Novinky',
  browserGames: 'Hraj hned',
  desktopGames: 'Stáhni a hraj',
  seeAll: 'Vše',
  free: 'Zdarma',
  by: 'od',
  results: 'výsledků',
  all: 'Vše',
  desktop: 'Desktop',
  browser: 'Prohlížeč',
  sortRec: 'Doporučené',
  sortNew: 'Nejnovější',
  sortTop: 'Nejlépe hodnocené',
  noResults: 'Žádné hry nenalezeny',
  tryOther: 'Zkus jiné hledání nebo zruš filtry.',
  clearFilters: 'Zrušit filtry',
  paletteLibrarySub: 'Nainstalované a hrané hry, seznam přání',
  paletteFriendsSub: 'Přátelé, žádosti a oznámení',
  paletteDownloadsSub: 'Probíhající instalace a aktualizace',
  paletteDiskSub: 'Kolik místa hry zabírají',
  paletteSettingsSub: 'Složka knihovny, jazyk, aktualizace',
  paletteLanguageSub: 'Jazyk aplikace',
  viewGame: 'Detail hry',
  platformLabel: 'Platforma',
  sortLabel: 'Řazení',
  offlineTitle: 'Jsi offline',
  storeOfflineLead: 'Obchod není dostupný a zatím z něj nemáš nic uloženého. Nainstalované hry fungují i offline.',
  searchOfflineLead: 'Hledání potřebuje obchod a pro tohle hledání zatím nic uloženého nemáš.',
  storeDown: 'Obchod neodpovídá',
  storeDownLead: 'Zkus to za chvíli znovu.',
  goLibrary: 'Otevřít knihovnu',
  goBack: 'Zpět',
  gameLoadFailed: 'Tuhle hru teď nejde načíst',
  gameOfflineLead: 'Jsi offline a stránka hry zatím není uložená.',
  genreAction: 'Akční',
  genreAdventure: 'Dobrodružné',
  genrePuzzle: 'Logické',
  genrePlatformer: 'Plošinovky',
  genreStrategy: 'Strategie',
  genreCozy: 'Pohodové',
  genreRPG: 'RPG',
  genreRoguelike: 'Roguelike',
  genreHorror: 'Horor',
  install: 'Instalovat',
  play: 'Hrát',
  update: 'Aktualizovat',
  playBrowser: 'Hrát v prohlížeči',
  resume: 'Pokračovat',
  pause: 'Pozastavit',
  cancel: 'Zrušit',
  uninstall: 'Odinstalovat',
  openFolder: 'Zobrazit soubory',
  queued: 'Spouštím…',
  downloading: 'Stahuji',
  verifying: 'Ověřuji',
  extracting: 'Rozbaluji',
  repairing: 'Opravuji',
  verified: 'Ověřeno',
  repaired: 'Opraveno',
  paused: 'Pozastaveno',
  running: 'Hraje se',
  notAvailable: 'Pro tvůj systém zatím není k dispozici',
  updateAvailable: 'Je dostupná aktualizace',
  installedSize: 'na disku',
  confirmUninstall: 'Odinstalovat {g}? Uložené pozice ve složce hry budou smazány.',
  yes: 'Odinstalovat',
  no: 'Ponechat',
  linkInstall: 'Nainstalovat {g}?',
  linkPlay: 'Hrát {g}?',
  linkBad: 'Tento odkaz nelze otevřít',
  wishlist: 'Přání',
  addWishlist: 'Přidat do přání',
  onWishlist: 'Máš v přáních',
  achievements: 'Achievementy',
  ofPlayers: 'hráčů',
  points: 'b.',
  unlocked: 'Achievement odemčen',
  reviews: 'Recenze',
  about: 'O hře',
  version: 'Verze',
  size: 'Velikost',
  playtime: 'Herní čas',
  lastPlayed: 'Naposledy hráno',
  never: 'Nikdy',
  verifyFiles: 'Ověřit soubory',
  repair: 'Opravit',
  damageMissing: 'chybí',
  damageContent: 'změněný obsah',
  damageSize: 'jiná velikost',
  damageKind: 'jiný typ',
  damageMode: 'změněná oprávnění',
  repairNeedsUpdate: 'Hra má aktualizaci v{v} a k opravě ji musíš nainstalovat.',
  verifyFailed: 'Ověření selhalo',
  repairFailed: 'Oprava selhala',
  owned: 'Hrané a stažené',
  empty: 'Zatím tu nic není',
  emptyLibrary: 'Tvoje knihovna je prázdná',
  emptyLibraryLead: 'Nainstaluj si hru z obchodu – stačí jedno kliknutí.',
  goStore: 'Projít obchod',
  emptyWishlist: 'Tvůj seznam přání je prázdný',
  emptyDownloads: 'Nic se nestahuje',
  emptyDownloadsLead: 'Instalace a aktualizace uvidíš tady.',
  diskUsage: 'Využití disku',
  gamesTotal: 'hry',
  partial: 'nedokončená stahování',
  freeSpace: 'volno',
  loginToSee: 'Přihlas se a uvidíš své přátele, přání a achievementy.',
  online: 'Online',
  offlineS: 'Offline',
  requests: 'Žádosti o přátelství',
  accept: 'Přijmout',
  decline: 'Odmítnout',
  findPeople: 'Najdi lidi podle uživatelského jména',
  activity: 'Co dělají přátelé',
  noFriends: 'Zatím nemáš žádné přátele',
  noFriendsLead: 'Najdi známé podle jména na Quilmor a koukej, co hrají.',
  remove: 'Odebrat',
  block: 'Zablokovat',
  requestSent: 'Žádost odeslána',
  outgoingRequests: 'Odeslané žádosti',
  friendMenu: 'Odebrat nebo zablokovat: {name}',
  addFriend: 'Přidat {name} do přátel',
  notifications: 'Oznámení',
  friendReq: 'ti poslal(a) žádost o přátelství',
  friendAcc: 'přijal(a) tvou žádost',
  profile: `Profil na ${STORE_WEB_DOMAIN}`,
  signOut: 'Odhlásit se',
  signInTitle: 'Přihlas se účtem Quilmor',
  signInLead: `Otevřeme ${STORE_WEB_DOMAIN} v prohlížeči. Potvrď tam tento kód – heslo do aplikace nikdy nezadáváš.`,
  waiting: 'Čekám na potvrzení…',
  openAgain: 'Otevřít prohlížeč znovu',
  noAccount: 'Nemáš účet? Je zdarma.',
  createAccount: 'Založ si ho',
  browseOffline: 'Procházet bez přihlášení',
  retry: 'Zkusit znovu',
  account: 'Účet',
  language: 'Jazyk',
  libraryFolder: 'Složka knihovny',
  change: 'Změnit…',
  autoUpdate: 'Aktualizovat nainstalované hry automaticky',
  closeToTray: 'Po zavření okna nech aplikaci běžet v oznamovací oblasti',
  reduceMotion: 'Omezit animace',
  appVersion: 'Verze aplikace',
  checkUpdates: 'Zkontrolovat aktualizace',
  upToDate: 'Máš nejnovější verzi',
  updateReady: 'Nová verze Quilmor je připravena',
  restart: 'Restartovat',
  later: 'Později',
  codeExpired: 'Platnost kódu vypršela',
  unusableCode: 'Obchod poslal nepoužitelný přihlašovací kód',
  signInDenied: 'Přihlášení bylo v prohlížeči odmítnuto. Stiskni Zkusit znovu a začni znovu.',
  signInExpired: 'Platnost kódu vypršela dřív, než jsi ho potvrdil. Stiskni Zkusit znovu pro nový kód.',
  signInAddress: 'Pokud se prohlížeč neotevřel, otevři v něm tuto adresu:',
  copy: 'Kopírovat',
  copied: 'Adresa zkopírována',
  copyFailed: 'Kopírování se nepovedlo – označ adresu a zkopíruj si ji sám',
  updatesBySystem: 'Tato verze Quilmoru se sama neaktualizuje: nové verze přicházejí s aktualizacemi systému.',
  failStoreDown: 'Obchod neodpovídá (HTTP {code})',
  failRefused: 'Obchod stažení odmítl (HTTP {code})',
  failGone: 'Obchod už tohle stažení nemá (HTTP {code})',
  failConnectionLost: 'Spojení se přerušilo. Zkusit znovu naváže tam, kde skončilo.',
  failNoConnection: 'Server obchodu pro stahování není dostupný. Zkontroluj připojení a zkus to znovu.',
  failOffline: 'Jsi offline – připoj se k internetu a zkus to znovu.',
  failCorrupted: 'Stažený soubor je poškozený. Zkusit znovu ho stáhne znovu.',
  failTooLong: 'Stažený soubor je větší, než obchod uvedl. Zkusit znovu ho stáhne znovu.',
  failNoSpace: 'Na disku s knihovnou není dost volného místa.',
  failDisk: 'Na disk s knihovnou nejde zapisovat: {why}',
  failNoDownload: 'Obchod pro tuhle hru nedal stažení. Zkus to za chvíli znovu.',
  downloadedSoFar: 'staženo {n}',
  buyOnStore: 'Koupit v obchodě',
  notOwnedLead: 'Tuhle hru zatím nevlastníš: kup ji v obchodě a pak ji tady nainstaluj.',
  playingNow: 'Právě hraješ',
  downloadSize: 'Ke stažení',
  installedSizeLabel: 'Na disku',
  friendsLastKnown: 'Jsi offline – vidíš, co obchod o tvých přátelích řekl naposledy.',
  diskOther: 'ostatní soubory',
  installedOk: 'je připraveno ke hraní',
  installFailed: 'Instalace selhala',
  sessionDone: 'Odehráno {t}',
  hours: 'h',
  minutes: 'min',
  close: 'Zavřít',
  fullscreen: 'Celá obrazovka',
  installWindows: 'Instalovat (verze pro Windows, běží přes Wine)',
  needsWine: 'Pro Linux není · verze pro Windows potřebuje Wine',
  wineHint: 'Nainstaluj Wine: sudo apt install wine',
  winePreparing: 'Připravuji Wine na první spuštění…',
  launchFailed: 'Hru se nepodařilo spustit',
  stopGame: 'Zastavit',
  windowsGames: 'Hry pro Windows',
  wineNotFound: 'Wine nebylo nalezeno',
  wineNoVersion: 'Svou verzi neřeklo',
  wineFromSettings: 'vybráno tebou',
  wineFromPath: 'nalezeno v systému',
  buildWindows: 'Verze pro Windows · Wine',
  buildLinux: 'Verze pro Linux',
  keepWineFolder: 'Ponechat složku Wine této hry (její uložené pozice)',
  dismiss: 'Zavřít zprávu',
};

/** The browser's language decides until the settings say otherwise. */
export function initialLanguage(browserLanguage: string | undefined): Lang {
  return (browserLanguage ?? '').toLowerCase().startsWith('cs') ? 'cz' : 'en';
}

/** The language the interface speaks now; the store starts it with `initialLanguage`. */
export const uiLanguage = storeSignal((s) => s.uiLanguage);

export function isLang(v: unknown): v is Lang {
  return v === 'en' || v === 'cz';
}

/**
 * The key's text in the active language (English when the Czech table lacks it). For each
 * name in `values`, its first `{name}` is replaced; placeholders nobody names stay as written.
 */
export function translate(key: Key, values?: Record<string, string | number>): string {
  const table = uiLanguage.value === 'cz' ? czechStrings : englishStrings;
  return fill(table[key] ?? englishStrings[key] ?? key, values);
}

export const t = translate;

function fill(text: string, values?: Record<string, string | number>): string {
  if (values) {
    for (const [name, value] of Object.entries(values)) {
      // A function replacement, so that "$&" and friends in a value stay literal.
      text = text.replace(`{${name}}`, () => String(value));
    }
  }
  return text;
}

// ---- texts with a count ------------------------------------------------------------------
//
// A count changes the words around it: English has two forms (1 file, 2 files), Czech three
// (1 soubor, 2–4 soubory, 0 and 5 and up souborů). Each text names its count `{n}`; both tables
// are complete, since a count text that fell back to English would read as a mistake.

export type EnglishForms = { one: string; other: string };
export type CzechForms = { one: string; few: string; many: string };

export const englishCounts = {
  filesIntact: { one: '{n} file is as installed', other: 'All {n} files are as installed' },
  filesDamaged: { one: '{n} file is damaged', other: '{n} files are damaged' },
  filesRepaired: { one: 'Repaired {n} file', other: 'Repaired {n} files' },
  moreFiles: { one: 'and {n} more…', other: 'and {n} more…' },
  resultCount: { one: '{n} result', other: '{n} results' },
  userFilesDeleted: {
    one: 'Also deletes {n} file the game made ({size}), such as saves.',
    other: 'Also deletes {n} files the game made ({size}), such as saves.',
  },
} satisfies Record<string, EnglishForms>;

export type CountKey = keyof typeof englishCounts;

export const czechCounts: Record<CountKey, CzechForms> = {
  filesIntact: {
    one: '{n} soubor je v pořádku',
    few: 'Všechny {n} soubory jsou v pořádku',
    many: 'Všech {n} souborů je v pořádku',
  },
  filesDamaged: {
    one: '{n} soubor je poškozený',
    few: '{n} soubory jsou poškozené',
    many: '{n} souborů je poškozených',
  },
  filesRepaired: {
    one: 'Opraven {n} soubor',
    few: 'Opraveny {n} soubory',
    many: 'Opraveno {n} souborů',
  },
  moreFiles: { one: 'a {n} další…', few: 'a {n} další…', many: 'a {n} dalších…' },
  resultCount: { one: '{n} výsledek', few: '{n} výsledky', many: '{n} výsledků' },
  userFilesDeleted: {
    one: 'Smaže se i {n} soubor, který hra vytvořila ({size}), například uložené pozice.',
    few: 'Smažou se i {n} soubory, které hra vytvořila ({size}), například uložené pozice.',
    many: 'Smaže se i {n} souborů, které hra vytvořila ({size}), například uložené pozice.',
  },
};

// The language's own plural rules, as the platform knows them: Czech counts 1, 2 to 4, and the
// rest (0, 5 and up, 21 too); decimals take the form of the rest. The rules never change within a
// run, so each language keeps the one object it made.
const pluralRules = new Map<Lang, Intl.PluralRules>();

function pluralRule(lang: Lang): Intl.PluralRules {
  let r = pluralRules.get(lang);
  if (!r) {
    r = new Intl.PluralRules(localeOf(lang));
    pluralRules.set(lang, r);
  }
  return r;
}

/** The Czech form for a count: 1, then 2 to 4, then everything else. */
export function czechForm(n: number): keyof CzechForms {
  const form = pluralRule('cz').select(n);
  return form === 'one' || form === 'few' ? form : 'many';
}

function englishForm(n: number): keyof EnglishForms {
  return pluralRule('en').select(n) === 'one' ? 'one' : 'other';
}

/**
 * The key's text for `n` in the active language, `{n}` and the other placeholders filled. The
 * count is written the language's way (1,234 in English, 1 234 in Czech).
 */
export function translateCount(key: CountKey, n: number, values?: Record<string, string | number>): string {
  const text = uiLanguage.value === 'cz' ? czechCounts[key][czechForm(n)] : englishCounts[key][englishForm(n)];
  return fill(text, { n: formatNumber(n), ...values });
}

export const tn = translateCount;

/** A genre's name in the active language; a genre the tables don't know shows its id. */
export function genreName(id: string): string {
  const key = `genre${id}`;
  return key in englishStrings ? translate(key as Key) : id;
}

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

export function localeOf(lang: Lang): string {
  return lang === 'cz' ? 'cs-CZ' : 'en-US';
}

// Numbers are written the way the user's language writes them: "1,5 h" and "88,1 %" in Czech,
// "1.5 h" and "88.1%" in English. A formatter costs about 0.1 ms to build and a page writes
// hundreds of numbers, so each language and shape keeps the one it made.
const numberFormats = new Map<string, Intl.NumberFormat>();

function numberFormat(lang: Lang, shape: string, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const id = `${lang} ${shape}`;
  let f = numberFormats.get(id);
  if (!f) {
    f = new Intl.NumberFormat(localeOf(lang), options);
    numberFormats.set(id, f);
  }
  return f;
}

/** A count, grouped the language's way. */
export function formatNumber(n: number): string {
  return numberFormat(uiLanguage.value, 'count', { maximumFractionDigits: 0 }).format(n);
}

/**
 * A figure with exactly `digits` decimals and the language's decimal separator. Not grouped:
 * sizes and hours stay below five digits, and "1024.0 MB" reads better than "1,024.0 MB".
 */
export function formatDecimal(n: number, digits: number): string {
  return numberFormat(uiLanguage.value, `fixed${digits}`, {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
    useGrouping: false,
  }).format(n);
}

/**
 * A share in percent (0 to 100) with at most `digits` decimals, as the language writes it: "30%"
 * in English, "30 %" in Czech (with a space that does not break).
 */
export function formatPercent(pct: number, digits = 1): string {
  return numberFormat(uiLanguage.value, `pct${digits}`, { style: 'percent', maximumFractionDigits: digits }).format(pct / 100);
}

/** Sizes in the language's decimals: 1.5 MB in English, 1,5 MB in Czech. */
export function formatBytes(n: number): string {
  if (n < KB) return `${n} B`;
  if (n < MB) return `${Math.round(n / KB)} KB`;
  if (n < GB) return `${formatDecimal(n / MB, 1)} MB`;
  return `${formatDecimal(n / GB, 2)} GB`;
}

/** A time still to go: seconds, then whole minutes, then hours with one decimal. */
export function formatDuration(secs: number): string {
  if (secs < 60) {
    return numberFormat(uiLanguage.value, 'seconds', { style: 'unit', unit: 'second', unitDisplay: 'narrow' }).format(Math.round(secs));
  }
  if (secs < 3600) return `${formatNumber(Math.round(secs / 60))} ${translate('minutes')}`;
  return `${formatDecimal(secs / 3600, 1)} ${translate('hours')}`;
}

export function formatPlaytime(s: number | null | undefined): string {
  if (!s) return `0 ${translate('minutes')}`;
  if (s < 3600) return `${Math.max(1, Math.floor(s / 60 + 0.5))} ${translate('minutes')}`;
  return `${formatDecimal(s / 3600, 1)} ${translate('hours')}`;
}

/** Seconds since the epoch, or a date text; nothing (or 0) reads as "Never". */
export function formatDate(v: number | string | null | undefined): string {
  if (v === null || v === undefined || v === 0 || v === '') return translate('never');
  const date = typeof v === 'number' ? new Date(v * 1000) : new Date(v);
  if (Number.isNaN(date.getTime())) return translate('never');
  return dateFormat(uiLanguage.value).format(date);
}

// Building a formatter costs about 0.1 ms in the web view; a library of 300 games writes 300
// dates at once, so each language keeps the one it made.
const dateFormats = new Map<Lang, Intl.DateTimeFormat>();

function dateFormat(lang: Lang): Intl.DateTimeFormat {
  let f = dateFormats.get(lang);
  if (!f) {
    f = new Intl.DateTimeFormat(localeOf(lang), { day: 'numeric', month: 'short', year: 'numeric' });
    dateFormats.set(lang, f);
  }
  return f;
}
