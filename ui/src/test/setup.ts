import { cleanup } from '@testing-library/preact';
import { afterEach, beforeEach } from 'vitest';
import { stopListening } from '../events';
import { uiLanguage } from '../i18n';
import { resetPresence } from '../presence';
import { resetState } from '../state';
import { clearGameDetailCache } from '../GamePage';
import { clearHomeCache } from '../StorePage';
import { uninstallNative } from './native';

// Every test starts from the document's first state, in English, with no back end attached.
beforeEach(() => {
  location.hash = '';
  resetState();
  uiLanguage.value = 'en';
});

afterEach(() => {
  cleanup();
  stopListening();
  resetPresence();
  clearHomeCache();
  clearGameDetailCache();
  uninstallNative();
});
