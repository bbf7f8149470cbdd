#pragma once

#include <functional>
#include <string>

namespace tolven::linux_host {

struct TrayActions {
  std::function<void()> open;     // "Open Tolven" and a primary click on the icon
  std::function<void()> overlay;  // "Toggle overlay"
  std::function<void()> streamer;  // "Toggle streamer mode"
  std::function<void()> quit;     // "Quit"
};

// The tray icon, as a StatusNotifierItem (libayatana-appindicator) with its four-item
// menu; it lives until the process ends. Returns why it could not be built, or "".
// Where the desktop shows no tray the program still runs, and says so once in its log.
std::string buildTray(const std::string& id, TrayActions actions);

// Whether the desktop shows StatusNotifierItems now: a watcher owns its name on the session
// bus and a panel registered with it as a host. Asked once, at start.
bool trayHostPresent();

}  // namespace tolven::linux_host
