#include "core/navigation.h"

#include <gtest/gtest.h>

namespace tolven {
namespace {

TEST(Navigation, OnlyOurOwnPagesLoadAndOnlyClickedWebLinksLeave) {
  // The two origins differ in scheme and port, and each case names the one it is judged against.
  constexpr std::string_view kApp = "tolven://localhost/";
  constexpr std::string_view kDev = "http://localhost:1420/";
  // Some cases need a closer look. An uppercase HTTP scheme still opens externally. A host that
  // merely begins with localhost is refused. Port 14200 is not the dev port 1420, so a prefix
  // match on the origin would not pass.
  const struct {
    std::string_view uri;
    bool clicked;
    std::string_view origin;
    NavigationVerdict verdict;
  } cases[] = {
      {"tolven://localhost/index.html", false, kApp, NavigationVerdict::Allow},
      {"tolven://localhost/index.html?overlay=1", false, kApp, NavigationVerdict::Allow},
      {"tolven://localhost/index.html#people", true, kApp, NavigationVerdict::Allow},
      // A file dropped on the window, whatever it is called.
      {"file:///home/u/Documents/Star%20Wars/CombatLogs/combat_2024.txt", false, kApp, NavigationVerdict::Refuse},
      {"file:///home/u/notes.html", true, kApp, NavigationVerdict::Refuse},
      // A script moving the page is not the user's wish to leave.
      {"https://example.com/", false, kApp, NavigationVerdict::Refuse},
      {"http://127.0.0.1:8787/", false, kApp, NavigationVerdict::Refuse},
      {"https://example.com/guide", true, kApp, NavigationVerdict::OpenExternally},
      {"HTTP://Example.com/", true, kApp, NavigationVerdict::OpenExternally},
      {"mailto:someone@example.com", true, kApp, NavigationVerdict::Refuse},
      {"javascript:alert(1)", true, kApp, NavigationVerdict::Refuse},
      {"data:text/html,<p>x", true, kApp, NavigationVerdict::Refuse},
      {"about:blank", false, kApp, NavigationVerdict::Refuse},
      {"tolven://localhost.evil.example/index.html", false, kApp, NavigationVerdict::Refuse},
      {"ipc://localhost/fs_read", false, kApp, NavigationVerdict::Refuse},
      // In dev mode the dev server is our origin, and the embedded one is not.
      {"http://localhost:1420/index.html?overlay=1", false, kDev, NavigationVerdict::Allow},
      {"http://localhost:14200/", false, kDev, NavigationVerdict::Refuse},
      {"http://localhost:14200/", true, kDev, NavigationVerdict::OpenExternally},
      {"tolven://localhost/index.html", false, kDev, NavigationVerdict::Refuse},
  };
  for (const auto& c : cases) {
    // The failure message names the URI and the click flag, since the same URI appears with both.
    EXPECT_EQ(judgeNavigation({c.uri, c.clicked}, c.origin), c.verdict) << c.uri << (c.clicked ? " (clicked)" : "");
  }
}

}  // namespace
}  // namespace tolven
