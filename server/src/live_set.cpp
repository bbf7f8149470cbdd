/*
 * Keeps live characters in two indexes kept in step: byServer_ holds each Character by server,
 * then key, and byInstall_ holds the (server, key) pairs each installation owns. put, remove and
 * expire change both, calling unindex before a stored character is dropped or given a new owner.
 * remove and expire can leave an empty per-server map behind, which servers skips.
 */
#include "src/live_set.hpp"

namespace presence {

void LiveSet::unindex(const Character& c) {
  // Finds the owner through the installId of the character as stored, so it must run before that
  // character is overwritten or erased. An installation left with no pairs is dropped.
  auto it = byInstall_.find(c.installId);
  if (it == byInstall_.end()) return;
  it->second.erase({c.server, c.key});
  if (it->second.empty()) byInstall_.erase(it);
}

void LiveSet::put(const Character& c) {
  auto& slot = byServer_[c.server];
  // fresh is true only for a key new to this server; otherwise it points at the stored character.
  auto [it, fresh] = slot.try_emplace(c.key, c);
  if (!fresh) {
    // Most changes come from the owner it already had: its index entry stands.
    const bool sameOwner = it->second.installId == c.installId;
    // unindex must read the old installId, so it runs before the assignment below.
    if (!sameOwner) unindex(it->second);
    it->second = c;
    if (sameOwner) return;
  }
  byInstall_[c.installId].insert({c.server, c.key});
}

bool LiveSet::remove(const std::string& server, const std::string& key) {
  auto it = byServer_.find(server);
  if (it == byServer_.end()) return false;
  auto c = it->second.find(key);
  if (c == it->second.end()) return false;
  unindex(c->second);
  it->second.erase(c);
  return true;
}

bool LiveSet::contains(const std::string& server, const std::string& key) const {
  auto it = byServer_.find(server);
  return it != byServer_.end() && it->second.count(key) > 0;
}

std::vector<Character> LiveSet::expire(TimeMs cutoff) {
  std::vector<Character> gone;
  for (auto& [server, players] : byServer_) {
    for (auto it = players.begin(); it != players.end();) {
      // At or before cutoff leaves the set, the exact complement of what players lists.
      if (it->second.lastActive <= cutoff) {
        gone.push_back(it->second);
        // Unindexed before erase, which ends the life of it->second.
        unindex(it->second);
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

std::vector<const Character*> LiveSet::ofInstall(const std::string& installId) const {
  std::vector<const Character*> out;
  auto it = byInstall_.find(installId);
  if (it == byInstall_.end()) return out;
  out.reserve(it->second.size());
  // at throws if the two indexes ever disagree.
  for (const auto& [server, key] : it->second) out.push_back(&byServer_.at(server).at(key));
  return out;
}

std::size_t LiveSet::countOfInstall(const std::string& installId) const {
  auto it = byInstall_.find(installId);
  return it == byInstall_.end() ? 0 : it->second.size();
}

std::size_t LiveSet::size() const {
  std::size_t n = 0;
  for (const auto& [server, players] : byServer_) n += players.size();
  return n;
}

std::vector<std::string> LiveSet::servers() const {
  std::vector<std::string> out;
  for (const auto& [server, players] : byServer_)
    if (!players.empty()) out.push_back(server);
  return out;
}

}  // namespace presence
