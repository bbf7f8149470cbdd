/*
 * Tests handleIpc, which takes a request of method, path, body and caller label and runs the named
 * command against a HostServices. It answers through a callback with a status, a content type and
 * a body. RecordingHost records emitted events, window requests and folder picks, so the tests can
 * check what reached the platform. The answer may come after handleIpc returns, as the folder
 * picker shows, which is why send keeps it in an optional. isOwnPage, which decides which pages
 * may call the host at all, is tested here as well.
 */
#include "core/ipc.h"

#include <gtest/gtest.h>

#include "recording_host.h"
#include "temp_dir.h"

namespace tolven {
namespace {

using json = nlohmann::ordered_json;

using testing::RecordingHost;

std::optional<IpcReply> send(HostServices& host, const std::string& method, const std::string& path,
                             const std::string& body, const std::string& caller = "main") {
  // Stays nullopt if the callback has not run by the time handleIpc returns.
  std::optional<IpcReply> reply;
  handleIpc({method, path, body, caller}, host, [&reply](IpcReply r) { reply = std::move(r); });
  return reply;
}

IpcReply post(HostServices& host, const std::string& path, const std::string& body) {
  // For commands that answer at once; value() throws std::bad_optional_access if no reply came.
  return send(host, "POST", path, body).value();
}

TEST(Ipc, CommandsAnswerJsonBytesOrOneErrorText) {
  testing::TempDir dir;
  const std::string log = dir.write("combat_1.txt", "abcdef");
  RecordingHost host;
  // Success is 200, with JSON or, for fs_read, raw bytes: offset 2 and length 3 of "abcdef" give
  // "cde". Argument errors are 400 plain text naming the key and the command, and an unknown
  // command is 404. A percent-escaped path still reaches fs_stat. A body that does not parse, or
  // is not an object, is refused before any key is read.
  const struct {
    std::string path, body;
    int status;
    std::string contentType, reply;
  } cases[] = {
      {"/launched_minimized", "{}", 200, "application/json", "true"},
      {"/is_game_running", "", 200, "application/json", "false"},
      {"/fs_read", json{{"path", log}, {"offset", 2}, {"length", 3}}.dump(), 200, "application/octet-stream", "cde"},
      {"/fs_stat", json{{"path", "/x/notes.txt"}}.dump(), 400, "text/plain; charset=utf-8",
       "refusing to read notes.txt: not a combat log or .ini"},
      {"/fs_stat", "{}", 400, "text/plain; charset=utf-8",
       "invalid args `path` for command `fs_stat`: command fs_stat missing required key path"},
      {"/fs_read_dir", R"({"path":42})", 400, "text/plain; charset=utf-8",
       "invalid args `path` for command `fs_read_dir`: invalid type: number 42, expected a string"},
      {"/fs_read", json{{"path", log}, {"offset", -1}, {"length", 3}}.dump(), 400, "text/plain; charset=utf-8",
       "invalid args `offset` for command `fs_read`: invalid type: number -1, expected an unsigned integer"},
      {"/fs_read", json{{"path", log}, {"offset", 0}, {"length", 1.5}}.dump(), 400, "text/plain; charset=utf-8",
       "invalid args `length` for command `fs_read`: invalid type: number 1.5, expected an unsigned integer"},
      {"/fs_read", json{{"path", log}, {"offset", "0"}}.dump(), 400, "text/plain; charset=utf-8",
       "invalid args `offset` for command `fs_read`: invalid type: string \"0\", expected an unsigned integer"},
      {"/fs_read", json{{"path", log}, {"offset", 0}}.dump(), 400, "text/plain; charset=utf-8",
       "invalid args `length` for command `fs_read`: command fs_read missing required key length"},
      {"/fs_write", "{}", 404, "text/plain; charset=utf-8", "command fs_write not found"},
      {"/fs%5Fstat", json{{"path", "/"}}.dump(), 400, "text/plain; charset=utf-8", "bad path"},
      {"/fs_stat", "[1]", 400, "text/plain; charset=utf-8",
       "invalid args for command `fs_stat`: the body is not a JSON object"},
      {"/fs_stat", "{", 400, "text/plain; charset=utf-8",
       "invalid args for command `fs_stat`: the body is not a JSON object"},
  };
  for (const auto& c : cases) {
    const IpcReply reply = post(host, c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(reply.contentType, c.contentType) << c.path << " " << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.path << " " << c.body;
  }
}

TEST(Ipc, OnlyPostCarriesCommandsAndPreflightsAreAnswered) {
  RecordingHost host;
  // OPTIONS gets 204 and GET gets 405: only POST runs a command.
  EXPECT_EQ(send(host, "OPTIONS", "/fs_stat", "")->status, 204);
  EXPECT_EQ(send(host, "GET", "/launched_minimized", "")->status, 405);
}

TEST(Ipc, EmitValidatesEventNamesAndTargets) {
  RecordingHost host;
  // Event names may hold only letters, digits, "-", "/", ":" and "_", and may not be empty. A
  // target may be absent or null, and otherwise must be a string. Only the three accepted events
  // of the eight cases reach host.emitted, in order.
  const struct {
    json body;
    int status;
    std::string error;
  } cases[] = {
      {{{"event", "overlay:state"}, {"target", "overlay"}, {"payload", {{"n", 1}}}}, 200, ""},
      {{{"event", "a-b/c_d:9"}, {"payload", nullptr}}, 200, ""},
      {{{"event", "game"}, {"target", nullptr}}, 200, ""},
      {{{"event", "bad name"}}, 400,
       "invalid event name `bad name`: only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed"},
      {{{"event", ""}}, 400, "invalid event name ``: only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed"},
      {{{"event", "x.y"}}, 400, "invalid event name `x.y`: only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed"},
      {{{"payload", 1}}, 400, "invalid args `event` for command `__emit`: command __emit missing required key event"},
      {{{"event", "game"}, {"target", 3}}, 400,
       "invalid args `target` for command `__emit`: invalid type: number 3, expected a string"},
  };
  for (const auto& c : cases) {
    const IpcReply reply = post(host, "/__emit", c.body.dump());
    EXPECT_EQ(reply.status, c.status) << c.body;
    if (c.status != 200) {
      EXPECT_EQ(reply.body, c.error) << c.body;
    }
  }
  ASSERT_EQ(host.emitted.size(), 3u);
  EXPECT_EQ(host.emitted[0],
            (json{{"event", "overlay:state"}, {"target", "overlay"}, {"payload", {{"n", 1}}}}));
  // A null target is passed on as null, not dropped.
  EXPECT_EQ(host.emitted[2]["target"], nullptr);
}

TEST(Ipc, WindowOperationsOutsideThePermissionTableAreRefused) {
  RecordingHost host;
  // Operations outside the allowed set, an unknown label, missing or mistyped args and a size
  // under 1 pixel all get 400. The argument errors name the operation as the command.
  const struct {
    json body;
    std::string error;
  } refused[] = {
      {{{"label", "main"}, {"op", "close"}}, "window operation `close` is not allowed"},
      {{{"label", "main"}, {"op", "destroy"}}, "window operation `destroy` is not allowed"},
      {{{"label", "main"}, {"op", "setTitle"}, {"args", {{"title", "x"}}}}, "window operation `setTitle` is not allowed"},
      {{{"label", "main"}, {"op", "maximize"}}, "window operation `maximize` is not allowed"},
      {{{"label", "other"}, {"op", "show"}}, "window `other` not found"},
      {{{"op", "show"}}, "invalid args `label` for command `__window`: command __window missing required key label"},
      {{{"label", "overlay"}, {"op", "setAlwaysOnTop"}, {"args", {{"value", "yes"}}}},
       "invalid args `value` for command `setAlwaysOnTop`: invalid type: string \"yes\", expected a boolean"},
      {{{"label", "overlay"}, {"op", "setPosition"}, {"args", {{"x", 1}}}},
       "invalid args `y` for command `setPosition`: command setPosition missing required key y"},
      {{{"label", "overlay"}, {"op", "setSize"}, {"args", {{"width", 0}, {"height", 10}}}},
       "setSize needs a width and height of at least 1 pixel"},
  };
  for (const auto& c : refused) {
    const IpcReply reply = post(host, "/__window", c.body.dump());
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_EQ(reply.body, c.error) << c.body;
  }
  // Refusals happen before the platform is asked, so no request is recorded.
  EXPECT_TRUE(host.requests.empty());
}

TEST(Ipc, PermittedWindowOperationsReachThePlatform) {
  RecordingHost host;
  // isVisible answers with the host's JSON true. It is recorded like the others, which is why four
  // requests are counted.
  EXPECT_EQ(post(host, "/__window", R"({"label":"overlay","op":"isVisible","args":{}})").body, "true");
  // A negative x is passed through, and the fractional y is rounded: 10.6 arrives as 11.
  post(host, "/__window", R"({"label":"overlay","op":"setPosition","args":{"x":-20,"y":10.6}})");
  post(host, "/__window", R"({"label":"overlay","op":"setSize","args":{"width":300,"height":220}})");
  post(host, "/__window", R"({"label":"main","op":"setIgnoreCursorEvents","args":{"value":true}})");
  ASSERT_EQ(host.requests.size(), 4u);
  EXPECT_EQ(host.requests[1].op, WindowOp::SetPosition);
  EXPECT_EQ(host.requests[1].x, -20);
  EXPECT_EQ(host.requests[1].y, 11);
  EXPECT_EQ(host.requests[2].width, 300);
  EXPECT_EQ(host.requests[2].height, 220);
  EXPECT_EQ(host.requests[3].label, "main");
  EXPECT_TRUE(host.requests[3].flag);
}

TEST(Ipc, OnlyTheProgramsOwnPagesMayCallTheHost) {
  const struct {
    const char* page;
    const char* origin;
    bool allowed;
  } cases[] = {
      {"tolven://localhost/index.html", "tolven://localhost/", true},
      {"tolven://localhost/index.html?overlay=1", "tolven://localhost/", true},
      {"tolven://localhost.evil.example/index.html", "tolven://localhost/", false},
      {"https://example.com/tolven://localhost/", "tolven://localhost/", false},
      {"http://localhost:1420/?overlay=1", "http://localhost:1420/", true},
      {"http://localhost:14200/", "http://localhost:1420/", false},
      {"", "tolven://localhost/", false},
      {"tolven://localhost/", "tolven://localhost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOwnPage(c.page, c.origin), c.allowed) << c.page;
}

TEST(Ipc, FolderPickerAnswersWhenTheUserHasChosen) {
  RecordingHost host;
  std::optional<IpcReply> reply;
  const auto respond = [&reply](IpcReply r) { reply = std::move(r); };
  handleIpc({"POST", "/dialog_pick_folder", R"({"title":"Choose the SWTOR CombatLogs folder","defaultPath":"/x"})",
             "main"},
            host, respond);
  // The reply stays unset until the host calls pendingPick with the user's choice.
  EXPECT_FALSE(reply.has_value()) << "no answer before the dialog closes";
  ASSERT_EQ(host.picks.size(), 1u);
  EXPECT_EQ(host.picks[0].title, "Choose the SWTOR CombatLogs folder");
  EXPECT_EQ(host.picks[0].defaultPath, "/x");
  // Calling the stored continuation sends the chosen folder as a JSON string.
  host.pendingPick(CommandResult::json("/home/u/CombatLogs"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "\"/home/u/CombatLogs\"");

  // With no defaultPath in the body the host gets nullopt, and a pick that ends with null answers
  // with JSON null.
  handleIpc({"POST", "/dialog_pick_folder", "{}", "main"}, host, respond);
  EXPECT_EQ(host.picks.back().defaultPath, std::nullopt);
  host.pendingPick(CommandResult::json(nullptr));
  EXPECT_EQ(reply->body, "null");

  // A mistyped title is refused at once and never reaches the host, so picks still holds two
  // entries.
  EXPECT_EQ(post(host, "/dialog_pick_folder", R"({"title":1})").body,
            "invalid args `title` for command `dialog_pick_folder`: invalid type: number 1, expected a string");
  EXPECT_EQ(host.picks.size(), 2u);
}

}  // namespace
}  // namespace tolven
