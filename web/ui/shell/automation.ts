// Screenshot and end-to-end tools drive the window through the store. The store is
// reachable from page scripts only when the page runs under automation (WebDriver or
// a test browser sets navigator.webdriver); a normal window exposes nothing.

import type { AppStore } from '../../state';

declare global {
  interface Window {
    __tolvenAutomation?: { store: AppStore };
  }
}

export function exposeForAutomation(store: AppStore): void {
  if (typeof navigator !== 'undefined' && navigator.webdriver === true) {
    window.__tolvenAutomation = { store };
  }
}
