#pragma once
// Subscribers of every game server's live channel.
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "src/net.hpp"

namespace presence::net {

class WebsocketSession;

class LiveHub final : public LiveSink {
 public:
  void join(const std::string& server, WebsocketSession* session);
  void leave(const std::string& server, WebsocketSession* session);
  void publish(const std::string& server, const LiveMessage& message) override;
  void closeAll();
  std::size_t size();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::unordered_set<WebsocketSession*>> servers_;
};

}  // namespace presence::net
