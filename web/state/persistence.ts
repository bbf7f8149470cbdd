/** Everything the program keeps between runs: preferences in local storage, notes and journal in IndexedDB. */
export {
  PrefStore,
  prefs,
  prefPrefix,
  prefDefaults,
  loadPref,
  loadPlanet,
  loadFriends,
  loadPlanetSort,
  savePlanetSort,
  defaultStorage,
  readText,
  writeText,
  readJson,
  writeJson,
  removeKey,
} from './prefs';
export type { KeyValueStorage, FriendRecord, OnlineAlerts, PathOverrides, SimplePrefs, SimplePrefName, PlanetSort } from './prefs';
export {
  DocStore,
  docStore,
  putDoc,
  deleteDoc,
  listDocs,
  loadNotes,
  saveNote,
  deleteNote,
  loadJournal,
  saveEntry,
  deleteEntry,
} from './docs';
export type { Note, JournalEntry, JournalPerson, ImportedNote } from './docs';
export { nameKey, newJournalId, plainTextOf, noteExcerpt, textToBlocks } from './doctext';
export type { Block, InlineItem, NoteDocument } from './doctext';
