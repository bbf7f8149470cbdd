/*
 * Tests the JavaScript the host runs in pages. injectedScript turns a PageInfo into one assignment
 * of a JSON object to window.__TOLVEN__. dispatchScript builds a guarded call that hands an event
 * name and payload to that object's dispatch function. Both embed values as JSON, which the tests
 * parse back or compare exactly.
 */
#include "core/page_scripts.h"

#include <gtest/gtest.h>

namespace tolven {
namespace {

using json = nlohmann::ordered_json;

TEST(PageScripts, InjectedInfoIsOneAssignmentOfTheFields) {
  // The positional fields fill label, name, version, identifier and the three folders. automation
  // and steamCompatData are left out of the object until they are set.
  PageInfo info{"overlay", "Tolven", "1.2.3", "app.tolven.desktop", "/home/u", "/home/u/Documents",
                "/home/u/.local/share"};
  EXPECT_EQ(injectedScript(info),
            R"(window.__TOLVEN__ = {"label":"overlay","name":"Tolven","version":"1.2.3",)"
            R"("identifier":"app.tolven.desktop","home":"/home/u","documents":"/home/u/Documents",)"
            R"("localData":"/home/u/.local/share"};)");
  info.automation = true;
  // automation lands last in the object, right before the closing brace.
  EXPECT_NE(injectedScript(info).find(R"("automation":true})"), std::string::npos);
  info.steamCompatData = "/mnt/games/steamapps/compatdata/1286830";
  EXPECT_NE(injectedScript(info).find(R"("steamCompatData":"/mnt/games/steamapps/compatdata/1286830")"),
            std::string::npos);
}

TEST(PageScripts, FolderNamesCannotBreakOutOfTheScript) {
  PageInfo info{"main", "Tolven", "1", "x", "/home/a\"b</script>\\", "/d\n", "/l\xff"};
  const std::string script = injectedScript(info);
  // Strips the assignment prefix and the trailing semicolon; the rest must parse as JSON and give
  // back each path unchanged, including the quote, the closing script tag and the backslash.
  const std::string literal = script.substr(std::string("window.__TOLVEN__ = ").size());
  const json parsed = json::parse(literal.substr(0, literal.size() - 1));
  EXPECT_EQ(parsed["home"], "/home/a\"b</script>\\");
  EXPECT_EQ(parsed["documents"], "/d\n");
  EXPECT_EQ(parsed["localData"], "/l\xEF\xBF\xBD") << "invalid UTF-8 is replaced, not refused";
}

TEST(PageScripts, DispatchHandsTheEventAndPayloadToThePageOnlyWhenItListens) {
  // The && guard turns the call into a no-op when the object or its dispatch is missing. A payload
  // string that tries to close the call is escaped inside the JSON, and invalid UTF-8 is replaced.
  const struct {
    std::string event;
    json payload;
    std::string script;
  } cases[] = {
      {"game", {{"running", true}},
       R"(window.__TOLVEN__&&window.__TOLVEN__.dispatch&&window.__TOLVEN__.dispatch("game",{"running":true}))"},
      {"overlay:toggle", nullptr,
       R"(window.__TOLVEN__&&window.__TOLVEN__.dispatch&&window.__TOLVEN__.dispatch("overlay:toggle",null))"},
      {"overlay:state", {{"name", "Kael\"); alert(1); (\""}},
       R"(window.__TOLVEN__&&window.__TOLVEN__.dispatch&&window.__TOLVEN__.dispatch("overlay:state",{"name":"Kael\"); alert(1); (\""}))"},
      {"overlay:state", {{"name", "\xC3\x28"}},
       R"(window.__TOLVEN__&&window.__TOLVEN__.dispatch&&window.__TOLVEN__.dispatch("overlay:state",{"name":"�("}))"},
  };
  for (const auto& c : cases) EXPECT_EQ(dispatchScript(c.event, c.payload), c.script) << c.event;
}

}  // namespace
}  // namespace tolven
