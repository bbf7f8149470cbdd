#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host_services.h"

namespace tolven {

// One request on the page's IPC channel: `POST ipc://localhost/<command>` with a JSON
// object body. `path` is the URI path ("/fs_stat"), still percent-encoded.
struct IpcRequest {
  std::string method;
  std::string path;
  std::string body;
  std::string caller;  // the label of the window whose page sent it
};

// 200 with JSON or raw bytes, or another status whose text/plain body is the one error text.
struct IpcReply {
  int status = 200;
  std::string contentType;
  std::string body;
};

// Event names are plain: letters, digits, "-", "/", ":" and "_".
bool isValidEventName(std::string_view name);

// Only the program's own pages reach the host: a page the web view navigated to elsewhere
// must not read files through it. `ownOrigin` ends in "/" ("tolven://localhost/").
bool isOwnPage(std::string_view pageUri, std::string_view ownOrigin);

// Answers through `respond`: at once for everything but the folder picker, whose answer
// comes when the user closes it.
void handleIpc(const IpcRequest& request, HostServices& host, const std::function<void(IpcReply)>& respond);

}  // namespace tolven
