#include "ipc.h"

#include <array>
#include <utility>

#include "commands.h"

namespace tolven {
namespace {

using json = nlohmann::ordered_json;

IpcReply textReply(int status, std::string text) { return {status, "text/plain; charset=utf-8", std::move(text)}; }

IpcReply toReply(const CommandResult& result) {
  if (!result.ok()) return textReply(400, result.error());
  if (result.isBytes()) {
    const Bytes& bytes = result.bytesValue();
    return {200, "application/octet-stream", std::string(bytes.begin(), bytes.end())};
  }
  return {200, "application/json", result.jsonValue().dump(-1, ' ', false, json::error_handler_t::replace)};
}

std::string percentDecode(std::string_view text) {
  std::string out;
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

struct WindowOpName {
  const char* name;
  WindowOp op;
};

// The page-permission table for windows: exactly these operations, nothing else.
constexpr std::array<WindowOpName, 15> kWindowOps{{
    {"show", WindowOp::Show},
    {"hide", WindowOp::Hide},
    {"unminimize", WindowOp::Unminimize},
    {"setFocus", WindowOp::SetFocus},
    {"setAlwaysOnTop", WindowOp::SetAlwaysOnTop},
    {"setIgnoreCursorEvents", WindowOp::SetIgnoreCursorEvents},
    {"setResizable", WindowOp::SetResizable},
    {"setPosition", WindowOp::SetPosition},
    {"setSize", WindowOp::SetSize},
    {"startDragging", WindowOp::StartDragging},
    {"isVisible", WindowOp::IsVisible},
    {"outerPosition", WindowOp::OuterPosition},
    {"outerSize", WindowOp::OuterSize},
    {"scaleFactor", WindowOp::ScaleFactor},
    {"availableMonitors", WindowOp::AvailableMonitors},
}};

CommandResult emitEvent(const json& body, HostServices& host) {
  ArgReader read("__emit", body);
  const auto event = read.text("event");
  if (read.failed()) return CommandResult::failure(read.error());
  if (!isValidEventName(*event)) {
    return CommandResult::failure("invalid event name `" + *event +
                                  "`: only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
  }
  std::optional<std::string> target;
  if (body.contains("target") && !body["target"].is_null()) {
    target = read.text("target");
    if (read.failed()) return CommandResult::failure(read.error());
  }
  host.emit(*event, target, body.value("payload", json()));
  return CommandResult::json(nullptr);
}

CommandResult windowOperation(const json& body, HostServices& host) {
  ArgReader read("__window", body);
  const auto label = read.text("label");
  const auto opName = read.text("op");
  if (read.failed()) return CommandResult::failure(read.error());
  const WindowOpName* found = nullptr;
  for (const auto& entry : kWindowOps) {
    if (*opName == entry.name) found = &entry;
  }
  if (found == nullptr) return CommandResult::failure("window operation `" + *opName + "` is not allowed");
  if (!host.hasWindow(*label)) return CommandResult::failure("window `" + *label + "` not found");

  const json noArgs = json::object();
  const json& args = body.contains("args") && body["args"].is_object() ? body["args"] : noArgs;
  ArgReader arg(found->name, args);
  WindowRequest request{*label, found->op};
  switch (found->op) {
    case WindowOp::SetAlwaysOnTop:
    case WindowOp::SetIgnoreCursorEvents:
    case WindowOp::SetResizable:
      request.flag = arg.boolean("value").value_or(false);
      break;
    case WindowOp::SetPosition:
      request.x = arg.wholeNumber("x").value_or(0);
      request.y = arg.wholeNumber("y").value_or(0);
      break;
    case WindowOp::SetSize:
      request.width = arg.wholeNumber("width").value_or(0);
      request.height = arg.wholeNumber("height").value_or(0);
      if (!arg.failed() && (request.width < 1 || request.height < 1)) {
        return CommandResult::failure("setSize needs a width and height of at least 1 pixel");
      }
      break;
    default:
      break;
  }
  if (arg.failed()) return CommandResult::failure(arg.error());
  return host.window(request);
}

std::optional<FolderPick> folderPick(const json& body, std::string& error) {
  ArgReader read("dialog_pick_folder", body);
  FolderPick pick;
  if (body.contains("title") && !body["title"].is_null()) pick.title = read.text("title").value_or("");
  if (body.contains("defaultPath") && !body["defaultPath"].is_null()) pick.defaultPath = read.text("defaultPath");
  if (read.failed()) {
    error = read.error();
    return std::nullopt;
  }
  return pick;
}

}  // namespace

bool isOwnPage(std::string_view pageUri, std::string_view ownOrigin) {
  return !ownOrigin.empty() && ownOrigin.back() == '/' && pageUri.substr(0, ownOrigin.size()) == ownOrigin;
}

bool isValidEventName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '/' || c == ':' || c == '_';
    if (!plain) return false;
  }
  return true;
}

void handleIpc(const IpcRequest& request, HostServices& host, const std::function<void(IpcReply)>& respond) {
  // A page on another origin (the dev server) sends a CORS preflight before its JSON POST.
  if (request.method == "OPTIONS") return respond({204, "text/plain", ""});
  if (request.method != "POST") return respond(textReply(405, "host commands are sent with POST"));

  std::string_view path = request.path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const std::string command = percentDecode(path);

  json body = json::object();
  if (!request.body.empty()) {
    body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return respond(textReply(400, "invalid args for command `" + command + "`: the body is not a JSON object"));
    }
  }
  if (command == "__emit") return respond(toReply(emitEvent(body, host)));
  if (command == "__window") return respond(toReply(windowOperation(body, host)));
  if (command == "dialog_pick_folder") {
    std::string error;
    const auto pick = folderPick(body, error);
    if (!pick) return respond(textReply(400, error));
    return host.pickFolder(*pick, [respond](const CommandResult& result) { respond(toReply(result)); });
  }
  const CommandResult result = runCommand(command, body, host);
  if (!isHostCommand(command)) return respond(textReply(404, result.error()));
  respond(toReply(result));
}

}  // namespace tolven
