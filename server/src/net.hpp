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
#include <string_view>
#include <vector>

#include "src/api.hpp"
#include "src/client_address.hpp"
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

// Bytes of request bodies being read or handled at once, over all
// connections: many large bodies together must not exhaust memory.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t cap) : cap_(cap) {}
  bool reserve(std::size_t n) {
    auto used = used_.load();
    do {
      if (used + n > cap_) return false;
    } while (!used_.compare_exchange_weak(used, used + n));
    return true;
  }
  void release(std::size_t n) { used_ -= n; }

 private:
  std::size_t cap_;
  std::atomic<std::size_t> used_{0};
};

struct ServerContext {
  Api& api;
  PresenceService& service;
  LiveHub& hub;
  SessionRegistry& sessions;
  // Storage work runs here, off the network thread, so a slow fsync never
  // delays live-channel writes.
  asio::thread_pool& storagePool;
  // Reads (registry, heat, activity, health) run here on their own
  // connection, so they never queue behind writes.
  asio::thread_pool& readerPool;
  BodyBudget& bodies;
  // Peers whose X-Forwarded-For is believed (a reverse proxy in front).
  std::vector<asio::ip::address> trustedProxies;
  std::atomic<bool> stopping{false};
};


// Silent for operation_aborted: that is our own cancellation.
void fail(beast::error_code ec, const char* what);

}  // namespace presence::net
