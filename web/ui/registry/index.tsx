// Placeholder until the registry view lands: the shell mounts this name (lazily) and keeps it.
export function RegistryView() {
  return <div className="view-placeholder">Everyone on this server, online or not, will be listed here.</div>;
}
