// Placeholders until the settings dialogs land. The shell's modal host owns the dialog frame
// (radix Dialog Root/Content and the hidden accessible title); these render only the content.
export function SettingsDialog() {
  return <div className="view-placeholder">The settings will be here.</div>;
}
export function NoticeDialog() {
  return <div className="view-placeholder">The welcome notice will be here.</div>;
}
export function OffboardDialog() {
  return <div className="view-placeholder">Deleting what this device sent will be here.</div>;
}
