#pragma once
// The players each game server's live channel currently shows.
#include <map>
#include <set>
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
  bool contains(const std::string& server, const std::string& key) const;
  // Removes and returns everyone whose last activity is at or before cutoff.
  std::vector<Character> expire(TimeMs cutoff);
  // Live players of one server active after cutoff, by key.
  std::vector<Character> players(const std::string& server, TimeMs cutoff) const;
  // Live players an installation owns, on every server; valid until the
  // set next changes.
  std::vector<const Character*> ofInstall(const std::string& installId) const;
  std::size_t countOfInstall(const std::string& installId) const;
  std::size_t size() const;
  std::vector<std::string> servers() const;

 private:
  void unindex(const Character& c);
  std::unordered_map<std::string, std::map<std::string, Character>> byServer_;
  std::unordered_map<std::string, std::set<std::pair<std::string, std::string>>> byInstall_;
};

}  // namespace presence
