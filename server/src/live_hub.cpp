/*
 * Keeps, under one mutex, the subscribed WebSocket sessions of each game server and fans encoded
 * frames out to them. Publishing snapshots the subscribers as weak pointers grouped by executor,
 * then posts one handler per executor that writes to those still alive. Hub-wide actions collect
 * strong pointers under the lock and call the sessions after releasing it.
 */
#include "src/live_hub.hpp"

#include <algorithm>
#include <vector>

#include <boost/asio/post.hpp>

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
  // Dropping the empty set keeps following() false once a server's last subscriber leaves.
  if (it->second.empty()) servers_.erase(it);
}

void LiveHub::publish(const std::string& server, const LiveMessage& message) {
  deliver(server, encodeTextFrame(*message));  // once for everyone
}

void LiveHub::publishMany(const std::string& server, const std::vector<LiveMessage>& messages) {
  std::string frames;
  // Each message becomes its own text frame, joined end to end: two messages give one buffer
  // holding two frames.
  for (const auto& m : messages) frames += *encodeTextFrame(*m);
  deliver(server, std::make_shared<const std::string>(std::move(frames)));
}

bool LiveHub::following(const std::string& server) {
  std::lock_guard lock(mutex_);
  return servers_.count(server) > 0;
}

void LiveHub::deliver(const std::string& server, const LiveMessage& frame) {
  struct Group {
    asio::any_io_executor thread;
    std::vector<std::weak_ptr<WebsocketSession>> targets;
  };
  // Subscribers are taken now, in the publisher's order; one who joins later
  // already has this state in its snapshot. Weak pointers notice one who
  // leaves before the write.
  std::vector<Group> groups;
  {
    std::lock_guard lock(mutex_);
    auto it = servers_.find(server);
    // With no subscribers nothing is posted.
    if (it == servers_.end()) return;
    for (auto* s : it->second) {
      auto ex = s->executor();
      // The linear search runs over groups, at most one per distinct executor.
      auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.thread == ex; });
      if (g == groups.end()) g = groups.insert(groups.end(), Group{ex, {}});
      g->targets.push_back(s->weak_from_this());
    }
  }
  for (auto& g : groups)
    asio::post(g.thread, [targets = std::move(g.targets), frame] {
      for (const auto& wp : targets)
        if (auto sp = wp.lock()) sp->deliver(frame);
    });
}

std::vector<std::shared_ptr<WebsocketSession>> LiveHub::all() {
  std::vector<std::shared_ptr<WebsocketSession>> out;
  std::lock_guard lock(mutex_);
  for (auto& [server, sessions] : servers_)
    for (auto* s : sessions)
      if (auto sp = s->weak_from_this().lock()) out.push_back(std::move(sp));
  return out;
}

void LiveHub::closeAll() {
  // all() releases mutex_ before returning, so close and keepAlive run without the hub's lock
  // held.
  for (const auto& s : all()) s->close();
}

void LiveHub::keepAlive() {
  for (const auto& s : all()) s->keepAlive();
}

std::size_t LiveHub::size() {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // Counts server and session pairs: a session joined to two servers counts twice.
  for (auto& [server, sessions] : servers_) n += sessions.size();
  return n;
}

}  // namespace presence::net
