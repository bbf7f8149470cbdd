/*
 * Turns one page request on the IPC channel into a call of the command table, and its result into
 * an HTTP-like reply. handleIpc filters the method, decodes the command name from the path, parses
 * the body into a JSON object, refuses names the table lacks and hands the rest to runCommand.
 * toReply maps the CommandResult to a status, content type and body, and respond may run after
 * handleIpc has returned.
 */
#include "ipc.h"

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
  // Invalid UTF-8 inside a string is replaced while dumping instead of throwing, so a command's
  // text cannot turn a success into an exception.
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
    // A "%" decodes only when two hex digits follow it: "fs%5Fstat" becomes "fs_stat", while "%zz"
    // or a "%4" at the end are kept as written.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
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
  // An empty body counts as {}; parse runs without exceptions and marks bad JSON as discarded.
  if (!request.body.empty()) {
    body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return respond(textReply(400, "invalid args for command `" + command + "`: the body is not a JSON object"));
    }
  }
  // Only the command table's names reach the host; anything else is not found.
  if (findCommand(command) == nullptr) return respond(textReply(404, "command " + command + " not found"));
  CommandContext context{host, request.caller};
  runCommand(command, body, context, [respond](const CommandResult& result) { respond(toReply(result)); });
}

}  // namespace tolven
