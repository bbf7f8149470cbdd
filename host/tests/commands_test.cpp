// The command table is the one list of what pages may ask: these tests walk it rather than
// naming the commands again.
#include "core/commands.h"

#include <gtest/gtest.h>

#include <set>

#include "core/ipc.h"
#include "core/window_operations.h"
#include "recording_host.h"

namespace tolven {
namespace {

using json = nlohmann::ordered_json;

// Sends a POST through handleIpc with the body serialised to text and the caller's window label.
// The reply comes through the callback, and a status of 0 with "no answer yet" marks a command
// that did not reply before handleIpc returned.
IpcReply post(HostServices& host, const std::string& path, const json& body, const std::string& caller = "main") {
  std::optional<IpcReply> reply;
  handleIpc({"POST", path, body.dump(), caller}, host, [&reply](IpcReply r) { reply = std::move(r); });
  return reply.value_or(IpcReply{0, "", "no answer yet"});
}

// Each name must be unique, and findCommand must return that very table entry. Posting an empty
// object must never give 404, and a fresh RecordingHost for each command keeps the recorded calls
// separate.
TEST(CommandTable, TheIpcAnswersExactlyTheTablesCommands) {
  std::set<std::string_view> names;
  for (const CommandDef& def : commandTable()) {
    EXPECT_TRUE(names.insert(def.name).second) << "listed twice: " << def.name;
    EXPECT_EQ(findCommand(def.name), &def);
    testing::RecordingHost host;
    const IpcReply reply = post(host, "/" + std::string(def.name), json::object());
    EXPECT_NE(reply.status, 404) << def.name;
    // Without arguments a command either runs or refuses in its own name.
    if (reply.status == 400 && def.name != "fs_read_dir" && def.name != "fs_stat" && def.name != "fs_read") {
      EXPECT_NE(reply.body.find("`" + std::string(def.name) + "`"), std::string::npos) << reply.body;
    }
  }
  // A case variant, a trailing space and an empty name are all unknown: findCommand returns null
  // and the IPC answers 404.
  for (const char* unknown : {"fs_write", "FS_READ", "exit", "__window ", ""}) {
    testing::RecordingHost host;
    EXPECT_EQ(findCommand(unknown), nullptr) << unknown;
    EXPECT_EQ(post(host, "/" + std::string(unknown), json::object()).status, 404) << unknown;
  }
}

TEST(CommandTable, ArgumentsAreCheckedBeforeTheHostIsAsked) {
  const struct {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"shortcut_register", json::object(),
       "invalid args `shortcut` for command `shortcut_register`: command shortcut_register missing required key shortcut"},
      {"shortcut_unregister", {{"shortcut", 5}},
       "invalid args `shortcut` for command `shortcut_unregister`: invalid type: number 5, expected a string"},
      {"__window", {{"label", "overlay"}, {"op", "startResizeDragging"}, {"args", {{"direction", "Up"}}}},
       "invalid resize direction `Up`"},
      {"__window", {{"label", "overlay"}, {"op", "startResizeDragging"}},
       "invalid args `direction` for command `startResizeDragging`: command startResizeDragging missing required key "
       "direction"},
  };
  // The empty host.calls shows that a bad argument is refused before any host method runs. For
  // __window, the message names the window operation rather than __window.
  for (const auto& c : cases) {
    testing::RecordingHost host;
    const IpcReply reply = post(host, std::string("/") + c.command, c.args);
    EXPECT_EQ(reply.status, 400) << c.command;
    EXPECT_EQ(reply.body, c.error) << c.command;
    EXPECT_TRUE(host.calls.empty()) << c.command;
  }
}

TEST(CommandTable, DesktopCommandsReachTheHostWithTheCallingWindow) {
  // One host is shared across the cases, so the calls accumulate. Each case checks the newest
  // call, and the final count shows that each command made exactly one host call. The caller's
  // label reaches shortcut_register as the shortcut's owner.
  testing::RecordingHost host;
  const struct {
    const char* command;
    json args;
    const char* caller;
    std::string call;
    std::string reply;
  } cases[] = {
      {"autostart_is_enabled", json::object(), "main", "launchAtLogin query", "false"},
      {"autostart_enable", json::object(), "main", "launchAtLogin enable", "null"},
      {"autostart_disable", json::object(), "main", "launchAtLogin disable", "null"},
      {"shortcut_register", {{"shortcut", "CommandOrControl+Shift+O"}}, "main",
       "register CommandOrControl+Shift+O for main", "null"},
      {"shortcut_register", {{"shortcut", "CommandOrControl+Shift+L"}}, "overlay",
       "register CommandOrControl+Shift+L for overlay", "null"},
      {"shortcut_unregister", {{"shortcut", "CommandOrControl+Shift+L"}}, "main", "unregister CommandOrControl+Shift+L",
       "null"},
      {"shortcut_unregister_all", json::object(), "main", "unregister all", "null"},
      {"app_quit", json::object(), "main", "quit", "null"},
  };
  for (const auto& c : cases) {
    const IpcReply reply = post(host, std::string("/") + c.command, c.args, c.caller);
    EXPECT_EQ(reply.status, 200) << c.command << ": " << reply.body;
    EXPECT_EQ(reply.body, c.reply) << c.command;
    ASSERT_FALSE(host.calls.empty()) << c.command;
    EXPECT_EQ(host.calls.back(), c.call);
  }
  EXPECT_EQ(host.calls.size(), std::size(cases));
}

TEST(WindowOpTable, EveryOperationOfTheTableReachesThePlatformWithItsArguments) {
  // The array is indexed by the numeric value of WindowArgs, so its order must follow the
  // enumerators None, Flag, Point, Size and Edge.
  const json argsFor[] = {json::object(), {{"value", true}}, {{"x", -20}, {"y", 10.6}},
                          {{"width", 300}, {"height", 220}}, {{"direction", "SouthWest"}}};
  std::set<std::string_view> names;
  for (const WindowOpDef& def : windowOpTable()) {
    EXPECT_TRUE(names.insert(def.name).second) << "listed twice: " << def.name;
    testing::RecordingHost host;
    const json body = {{"label", "overlay"}, {"op", def.name}, {"args", argsFor[static_cast<int>(def.args)]}};
    const IpcReply reply = post(host, "/__window", body);
    EXPECT_EQ(reply.status, 200) << def.name << ": " << reply.body;
    ASSERT_EQ(host.requests.size(), 1u) << def.name;
    const WindowRequest& request = host.requests[0];
    EXPECT_EQ(request.op, def.op) << def.name;
    EXPECT_EQ(request.label, "overlay");
    switch (def.args) {
      case WindowArgs::Flag: EXPECT_TRUE(request.flag) << def.name; break;
      // A y of 10.6 arrives as 11, so point coordinates are rounded rather than truncated.
      case WindowArgs::Point: EXPECT_EQ(request.x, -20); EXPECT_EQ(request.y, 11); break;
      case WindowArgs::Size: EXPECT_EQ(request.width, 300); EXPECT_EQ(request.height, 220); break;
      case WindowArgs::Edge: EXPECT_EQ(request.edge, ResizeEdge::SouthWest); break;
      case WindowArgs::None: break;
    }
    // A query changes nothing, so it needs no arguments at all.
    if (def.readOnly) {
      EXPECT_EQ(def.args, WindowArgs::None) << def.name;
    }
  }
}

// The pages' permission set lists these read-only window queries; every one is answered.
TEST(WindowOpTable, AnswersEveryReadOnlyQueryThePagesMayUse) {
  // Comparing the two sets as wholes fails both on a permitted query the table lacks and on a
  // read-only operation that is not permitted.
  const std::set<std::string_view> permitted = {
      "isVisible",     "isFocused",      "isMinimized",   "isMaximized",   "isFullscreen",    "isDecorated",
      "isResizable",   "isMaximizable",  "isMinimizable", "isClosable",    "isAlwaysOnTop",   "innerPosition",
      "innerSize",     "outerPosition",  "outerSize",     "scaleFactor",   "title",           "theme",
      "cursorPosition", "currentMonitor", "primaryMonitor", "availableMonitors"};
  std::set<std::string_view> readOnly;
  for (const WindowOpDef& def : windowOpTable()) {
    if (def.readOnly) readOnly.insert(def.name);
  }
  EXPECT_EQ(readOnly, permitted);
}

}  // namespace
}  // namespace tolven
