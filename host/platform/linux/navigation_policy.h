#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace tolven::linux_host {

// Keeps the view on our own pages (`ownOrigin`, ending in "/"): any other navigation is
// refused, so a dropped file or a script cannot replace the program's page; an http(s)
// link the user clicks opens in the desktop's default browser instead.
void installNavigationPolicy(WebKitWebView* view, const std::string& ownOrigin);

}  // namespace tolven::linux_host
