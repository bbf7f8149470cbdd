#pragma once
// Common includes and the context shared by the network sessions.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <memory>
#include <string>

#include "src/api.hpp"
#include "src/log.hpp"
#include "src/presence_service.hpp"

namespace presence::net {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class LiveHub;
class SessionRegistry;

// A full history batch (2,000 pings, 5,000 sightings, raw lines included)
// stays well below this.
constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

struct ServerContext {
  Api& api;
  PresenceService& service;
  LiveHub& hub;
  SessionRegistry& sessions;
  // Storage work runs here, off the network thread, so a slow fsync never
  // delays live-channel writes.
  asio::thread_pool& storagePool;
  std::atomic<bool> stopping{false};
};

// Silent for operation_aborted: that is our own cancellation.
void fail(beast::error_code ec, const char* what);

}  // namespace presence::net
