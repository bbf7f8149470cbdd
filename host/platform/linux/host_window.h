#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "core/window_table.h"

namespace tolven::linux_host {

struct HostWindow {
  const WindowDef* def = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Builds one window of the window table with its web view, not yet loading anything.
// `injected` runs at document start in the view's pages matching `pagePattern` (and no
// others, should the view ever leave them); `automation` marks the
// view as drivable by WebKitWebDriver. With `related` given, the new view shares that
// view's web process instead of starting its own.
HostWindow createHostWindow(const WindowDef& def, WebKitWebContext* context, WebKitWebView* related,
                            const std::string& injected, const std::string& pagePattern, bool automation,
                            bool devTools);

}  // namespace tolven::linux_host
