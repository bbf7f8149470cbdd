#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "core/assets.h"
#include "core/host_services.h"

namespace tolven::linux_host {

inline constexpr const char* kAppScheme = "tolven";
inline constexpr const char* kAppOrigin = "tolven://localhost/";
// window.webkit.messageHandlers.<this>: the pages' way to the same commands (see the .cpp).
inline constexpr const char* kCommandChannel = "tolven";

// Serves the embedded front end on tolven://localhost/ and the page's IPC channel on
// ipc://localhost/, which answers only pages under `pageOrigin`. Both objects must
// outlive the context. `labelOf` names the window of the view a command came from.
void registerSchemes(WebKitWebContext* context, const AssetTable& assets, const std::string& csp,
                     const std::string& pageOrigin, HostServices& host,
                     std::function<std::string(WebKitWebView*)> labelOf);

// Opens the command channel for this view's pages: the same commands, answered the same way
// and only to pages under the origin given to registerSchemes. Before the view loads.
void attachCommandChannel(WebKitWebView* view);

}  // namespace tolven::linux_host
