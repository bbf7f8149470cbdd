#include "navigation.h"

#include "ipc.h"

namespace tolven {
namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

}  // namespace

NavigationVerdict judgeNavigation(const Navigation& navigation, std::string_view ownOrigin) {
  if (isOwnPage(navigation.uri, ownOrigin)) return NavigationVerdict::Allow;
  const bool web = startsWithIgnoringCase(navigation.uri, "https://") || startsWithIgnoringCase(navigation.uri, "http://");
  // Only a click is the user's wish to see the page: a script or a drop moving the window
  // elsewhere is not, and would take the program's page with it.
  if (web && navigation.linkClicked) return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Refuse;
}

}  // namespace tolven
