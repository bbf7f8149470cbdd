#include "src/live_hub.hpp"

#include <vector>

#include "src/websocket_session.hpp"

namespace presence::net {

void LiveHub::join(const std::string& server, WebsocketSession* session) {
  std::lock_guard lock(mutex_);
  servers_[server].insert(session);
}

void LiveHub::leave(const std::string& server, WebsocketSession* session) {
  std::lock_guard lock(mutex_);
  auto it = servers_.find(server);
  if (it == servers_.end()) return;
  it->second.erase(session);
  if (it->second.empty()) servers_.erase(it);
}

void LiveHub::publish(const std::string& server, const LiveMessage& message) {
  // Copy under the lock, send outside it: a session may leave meanwhile,
  // which the weak pointer notices.
  std::vector<std::weak_ptr<WebsocketSession>> targets;
  {
    std::lock_guard lock(mutex_);
    auto it = servers_.find(server);
    if (it == servers_.end()) return;
    targets.reserve(it->second.size());
    for (auto* s : it->second) targets.push_back(s->weak_from_this());
  }
  for (const auto& wp : targets)
    if (auto sp = wp.lock()) sp->send(message);
}

void LiveHub::closeAll() {
  std::vector<std::weak_ptr<WebsocketSession>> targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& [server, sessions] : servers_)
      for (auto* s : sessions) targets.push_back(s->weak_from_this());
  }
  for (const auto& wp : targets)
    if (auto sp = wp.lock()) sp->close();
}

std::size_t LiveHub::size() {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (auto& [server, sessions] : servers_) n += sessions.size();
  return n;
}

}  // namespace presence::net
