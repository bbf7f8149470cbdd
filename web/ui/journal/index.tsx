// Placeholder until the journal view lands: the shell mounts this name (lazily) and keeps it.
export function JournalView() {
  return <div className="view-placeholder">Your journal of roleplay scenes will be here.</div>;
}
