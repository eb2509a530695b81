import { cleanup } from '@testing-library/preact';
import { afterEach, beforeEach } from 'vitest';
import { createStore, endStore, setStore, store } from '../core/store';
import { uninstallNative } from './native';

// Every test starts from a store of its own, on the store route, in English, with no back end
// attached; what the last one left running ends with its store.
beforeEach(() => {
  location.hash = '';
  localStorage.clear();
  setStore(createStore());
});

afterEach(() => {
  cleanup();
  endStore(store());
  uninstallNative();
});
