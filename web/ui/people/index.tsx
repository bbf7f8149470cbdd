// Placeholders until the people dialogs land. The shell's modal host owns the dialog frame
// (radix Dialog Root/Content and the hidden accessible title); these render only the content.
export function ProfileDialog({ characterKey }: { characterKey: string }) {
  return <div className="view-placeholder">The profile of {characterKey} will be shown here.</div>;
}
export function CharactersDialog() {
  return <div className="view-placeholder">Your characters will be listed here.</div>;
}
