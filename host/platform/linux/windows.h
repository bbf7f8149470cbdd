#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "core/page_scripts.h"
#include "host_window.h"

namespace tolven::linux_host {

struct PageSetup {
  std::string origin;   // where our pages come from, ending in "/"
  std::string pattern;  // the same for WebKit's user-script matching (hosts without ports)
  PageInfo info;        // the label is set per window
  bool automation = false;
  bool dev = false;
  // The main window appears minimised (in the taskbar) rather than in front.
  bool mainIconified = false;
  // The overlay is a layer surface (Wayland compositors with layer-shell).
  bool overlayLayerShell = false;
};

// Builds every window of the window table with its web view, applies the close rule
// (closing hides) and the navigation policy, and starts loading: the main page at once,
// the overlay's once the main page has finished. Shows the windows declared visible.
std::vector<HostWindow> createWindows(WebKitWebContext* context, const PageSetup& setup);

}  // namespace tolven::linux_host
