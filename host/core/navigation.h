#pragma once

#include <string_view>

namespace tolven {

// What becomes of a navigation a web view is about to make.
enum class NavigationVerdict {
  Allow,           // one of our own pages
  OpenExternally,  // an http(s) link the user clicked: the desktop's browser opens it
  Refuse,          // everything else: dropped files, scripted moves, other schemes
};

struct Navigation {
  std::string_view uri;
  bool linkClicked = false;  // the user clicked a link (not a script, a drop or a form)
};

// `ownOrigin` is "tolven://localhost/", or the dev server's origin in dev mode; both end in "/".
NavigationVerdict judgeNavigation(const Navigation& navigation, std::string_view ownOrigin);

}  // namespace tolven
