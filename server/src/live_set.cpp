#include "src/live_set.hpp"

namespace presence {

void LiveSet::put(const Character& c) { byServer_[c.server][c.key] = c; }

bool LiveSet::remove(const std::string& server, const std::string& key) {
  auto it = byServer_.find(server);
  return it != byServer_.end() && it->second.erase(key) > 0;
}

std::vector<Character> LiveSet::expire(TimeMs cutoff) {
  std::vector<Character> gone;
  for (auto& [server, players] : byServer_) {
    for (auto it = players.begin(); it != players.end();) {
      if (it->second.lastActive <= cutoff) {
        gone.push_back(it->second);
        it = players.erase(it);
      } else {
        ++it;
      }
    }
  }
  return gone;
}

std::vector<Character> LiveSet::players(const std::string& server, TimeMs cutoff) const {
  std::vector<Character> out;
  auto it = byServer_.find(server);
  if (it == byServer_.end()) return out;
  for (const auto& [key, c] : it->second)
    if (c.lastActive > cutoff) out.push_back(c);
  return out;
}

std::size_t LiveSet::size() const {
  std::size_t n = 0;
  for (const auto& [server, players] : byServer_) n += players.size();
  return n;
}

}  // namespace presence
