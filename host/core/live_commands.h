#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands.h"
#include "csp.h"

// The live channel's own transport: the host holds the WebSocket and hands the page what
// it reads, so that a server's frames are bounded where they arrive (live_frames.h).
//
//   live_open  {url}  -> {id}; then "live" events to the calling window, each
//                        {id, kind, ...}: kind "open"; "message" with `text`; "beat" when
//                        the server pinged (at most one a second); "close" with `code` and
//                        `reason`, after which the id is gone
//   live_close {id}   -> null; the channel ends without a "close" event
//
// Only the addresses the page's content policy lets it reach by WebSocket are opened.
namespace tolven {

struct LiveAddress {
  bool secure = false;
  std::string host;       // without brackets for an IPv6 address
  std::uint16_t port = 0;
  std::string hostPort;   // as the Host header names it
  std::string target;     // path and query, "/" at least
};

// A ws: or wss: URL; nothing for anything else (another scheme, user info, a bad port).
std::optional<LiveAddress> parseLiveUrl(std::string_view url);

// Whether the page's connect-src (buildCsp of the same origins) admits this WebSocket.
bool connectAllowsWebSocket(const ConnectOrigins& origins, const LiveAddress& address);

class LiveService {
 public:
  virtual ~LiveService() = default;
  // Starts connecting and returns the channel's id at once; events go to `caller`.
  virtual std::uint64_t open(const LiveAddress& address, const std::string& caller) = 0;
  // Ends a channel the page no longer wants; an unknown id is ignored.
  virtual void close(std::uint64_t id) = 0;
};

// Set once by the platform at start; until then live_open answers that there is no transport.
void setLiveService(LiveService* service, ConnectOrigins origins);

std::span<const CommandDef> liveCommands();

}  // namespace tolven
