#pragma once
// Subscribers of every game server's live channel.
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "src/net.hpp"

namespace presence::net {

class WebsocketSession;

// Each network thread runs its own io_context (see main), and a broadcast
// is one posted handler per thread that writes to that thread's
// subscribers, not one cross-thread post per subscriber; that difference
// dominates fan-out to thousands of sockets.
class LiveHub final : public LiveSink {
 public:
  void join(const std::string& server, WebsocketSession* session);
  void leave(const std::string& server, WebsocketSession* session);
  void publish(const std::string& server, const LiveMessage& message) override;
  // The messages' frames are joined into one buffer: one write per subscriber.
  void publishMany(const std::string& server, const std::vector<LiveMessage>& messages) override;
  bool following(const std::string& server) override;
  void closeAll();
  void keepAlive();
  std::size_t size();

 private:
  std::vector<std::shared_ptr<WebsocketSession>> all();
  void deliver(const std::string& server, const LiveMessage& frames);
  std::mutex mutex_;
  std::unordered_map<std::string, std::unordered_set<WebsocketSession*>> servers_;
};

}  // namespace presence::net
