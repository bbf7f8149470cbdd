// The game link: folders and file bridge, combat-log parser, tailer and scan, settings readers.
export * from './platform';
export * from './decoder';
export * from './bridge';
export * from './roots';
export * from './paths';
export * from './parser';
export * from './session';
export * from './feed';
export * from './scan';
export {
  LogTailer,
  type TailerEvents,
  DIR_CHECK_MS,
  LARGE_FILE_BYTES,
  MAX_READ_BYTES,
} from './tailer';
export * from './settings';
