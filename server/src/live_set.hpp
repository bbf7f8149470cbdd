#pragma once
// The players each game server's live channel currently shows.
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/model.hpp"

namespace presence {

class LiveSet {
 public:
  void put(const Character& c);
  // True when the key was live.
  bool remove(const std::string& server, const std::string& key);
  // Removes and returns everyone whose last activity is at or before cutoff.
  std::vector<Character> expire(TimeMs cutoff);
  // Live players of one server active after cutoff, by key.
  std::vector<Character> players(const std::string& server, TimeMs cutoff) const;
  std::size_t size() const;

 private:
  std::unordered_map<std::string, std::map<std::string, Character>> byServer_;
};

}  // namespace presence
