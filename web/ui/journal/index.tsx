// The journal of roleplay scenes. The shell mounts `JournalView` lazily.
export { JournalView } from './JournalView';
export { JournalEntryEditor } from './EntryEditor';
export { PeoplePicker } from './PeoplePicker';
