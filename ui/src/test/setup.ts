import { cleanup } from '@testing-library/preact';
import { afterEach, beforeEach } from 'vitest';
import { resetAppUpdate } from '../core/appUpdate';
import { stopListening } from '../core/events';
import { uiLanguage } from '../core/i18n';
import { resetPresence } from '../core/presence';
import { resetState } from '../core/state';
import { clearGameDetailCache } from '../pages/game/detail';
import { clearLibraryCache } from '../pages/LibraryPage';
import { clearHomeCache } from '../pages/StorePage';
import { uninstallNative } from './native';

// Every test starts from the document's first state, in English, with no back end attached.
beforeEach(() => {
  location.hash = '';
  resetState();
  localStorage.clear();
  uiLanguage.value = 'en';
});

afterEach(() => {
  cleanup();
  stopListening();
  resetPresence();
  resetAppUpdate();
  clearHomeCache();
  clearGameDetailCache();
  clearLibraryCache();
  uninstallNative();
});
