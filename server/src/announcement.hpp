#pragma once
// What an instance tells the others sharing its database about the live
// changes of one committed transaction: a JSON object
//   {"seq":N,"installId":"...","changes":[[...],...]}
// with each change an array of the character's fields in a fixed order
// (arrays read much cheaper than objects) and last whether it left. A
// character that left is only [key, server]: nothing else of it is used.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/model.hpp"

namespace presence {

struct LiveChange {
  Character character;
  bool leave = false;
};

struct Announcement {
  std::int64_t seq = 0;
  std::string installId;
  std::vector<LiveChange> changes;
};

std::string writeAnnouncement(std::int64_t seq, const std::vector<LiveChange>& changes, const std::string& installId);

// Every instance reads every other's announcements, so this reads the one
// shape written above straight into the records, without a JSON document in
// between. Throws std::runtime_error on anything else.
Announcement readAnnouncement(std::string_view payload);

}  // namespace presence
