#pragma once
// Common includes and the context shared by the network sessions.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <mutex>
#include <unordered_map>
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

// Live subscribers in total and per client address, so one address (or a
// flood of them) cannot hold every descriptor the process has.
class SubscriberSlots {
 public:
  SubscriberSlots(std::size_t total, std::size_t perAddress) : total_(total), perAddress_(perAddress) {}
  // "" when a slot was taken, else why not (the close reason).
  std::string take(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (total_ && used_ >= total_) return "server full, try again later";
    auto& n = byAddress_[address];
    if (perAddress_ && n >= perAddress_) {
      if (n == 0) byAddress_.erase(address);
      return "too many live subscribers from this address";
    }
    ++n;
    ++used_;
    return {};
  }
  void give(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto it = byAddress_.find(address);
    if (it == byAddress_.end()) return;
    if (--it->second == 0) byAddress_.erase(it);
    --used_;
  }

 private:
  std::size_t total_, perAddress_;
  std::mutex mutex_;
  std::size_t used_ = 0;
  std::unordered_map<std::string, std::size_t> byAddress_;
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
  SubscriberSlots& slots;
  // Peers whose X-Forwarded-For is believed (a reverse proxy in front).
  std::vector<asio::ip::address> trustedProxies;
  std::atomic<bool> stopping{false};
};


// Logs a connection's failed step, except the ends that are routine: our own
// cancellation (operation_aborted, bad_descriptor after a close), timeouts,
// and peers that reset, hang up (eof) or close their WebSocket.
void fail(beast::error_code ec, const char* what);

}  // namespace presence::net
