// The settings dialog, the first-run notice and the data-deletion dialog. The shell's modal
// host owns each dialog's frame and accessible title; these render the content.
export { SettingsDialog } from './SettingsDialog';
export { NoticeDialog } from './NoticeDialog';
export { OffboardDialog } from './OffboardDialog';
