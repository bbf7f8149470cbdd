#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace tolven::linux_host {

// Lets WebKitWebDriver drive the program (--automation): the driver's session gets our
// name and version and drives the main window's existing view instead of opening one.
void allowAutomation(WebKitWebContext* context, std::function<WebKitWebView*()> mainView);

}  // namespace tolven::linux_host
