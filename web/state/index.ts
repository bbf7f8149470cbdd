// The application state: the central store, its selectors and local persistence.

export * from './persistence';
export * from './appState';
export * from './selectors';
export { createAppStore, type AppStore, type AppStoreOptions } from './store';
export type { Toast, ToastKind } from './context';
export type { OffboardFeedback } from './actions';
export { mergeGameNotes, matchGameFriends } from './gameNotes';
export { appStore, useApp } from './useApp';
