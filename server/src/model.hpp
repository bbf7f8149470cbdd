#pragma once
// Plain records shared by the core, the storage layer and the network edge.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace presence {

using TimeMs = std::int64_t;

constexpr TimeMs kMinuteMs = 60'000;
constexpr TimeMs kHourMs = 3'600'000;
constexpr TimeMs kDayMs = 86'400'000;
// A character silent this long has left the live channel.
constexpr TimeMs kLiveWindowMs = 45 * kMinuteMs;
// The owner keeps a character for this long after its last record.
constexpr TimeMs kOwnershipMs = 24 * kHourMs;

struct Ping {
  std::string kind;
  std::string server;
  std::string characterId;
  std::string characterName;
  std::optional<std::string> cls;
  std::optional<std::string> discipline;
  std::optional<std::string> areaId;
  std::optional<std::string> areaName;
  std::optional<std::string> areaMode;
  std::optional<double> x, y, h, heading, hp, hpMax;
  std::optional<std::string> status;
  bool lfrp = false;
  std::optional<int> instance;
  std::optional<double> logTs;
  std::optional<std::string> raw;

  std::string key() const { return server + ":" + characterId; }
};

struct Sighting {
  std::string server;
  std::string seenBy;
  std::string characterId;
  std::string characterName;
  std::optional<std::string> areaId;
  double x = 0, y = 0, h = 0;
  double logTs = 0;
  std::optional<std::string> raw;
};

struct PingBatch {
  std::string installId;
  std::string appVersion;
  bool historical = false;
  std::vector<Ping> pings;
  std::vector<Sighting> sightings;
};

struct FriendChange {
  std::string installId;
  std::string server;
  std::string characterId;
  std::string action;  // "add" or "remove"
};

struct Feedback {
  std::string installId;
  std::string appVersion;
  std::string kind;
  std::vector<std::string> reasons;
  std::optional<int> rating;
  std::optional<std::string> comment;
};

// A shared character as the registry and the live channel know it.
struct Character {
  std::string key;
  std::string server;
  std::string characterId;
  std::string installId;
  std::string name;
  std::optional<std::string> cls;
  std::optional<std::string> disc;
  std::optional<std::string> faction;
  std::optional<std::string> areaId;
  std::optional<std::string> areaName;
  std::optional<double> x, y, h;
  std::string status = "invisible";
  bool lfrp = false;
  std::optional<int> instance;
  TimeMs lastActive = 0;
  // Last record of any kind from the owning install; drives the takeover rule.
  TimeMs ownerSeen = 0;
  // False once the character went invisible: still owned, no longer listed.
  bool listed = false;
  // Orders this character's live changes across server instances.
  std::int64_t liveSeq = 0;
};

// One stored position, the raw material of the heat map.
struct Position {
  std::string server;
  std::string areaId;
  std::string characterKey;
  std::string installId;
  double x = 0, y = 0, h = 0;
  TimeMs at = 0;
  bool historical = false;
  std::optional<std::string> raw;
};

struct StoredSighting {
  Sighting sighting;
  std::string installId;
  TimeMs receivedAt = 0;
};

// people and players count installations, not characters: made-up
// characters from one installation must not lift a cell over a threshold.
struct HeatCell {
  std::int64_t cx = 0, cz = 0;
  std::int64_t people = 0, days = 0, samples = 0;
};

struct HeatRaw {
  std::int64_t players = 0;
  std::vector<HeatCell> cells;
};

struct HourCount {
  TimeMs hourStart = 0;
  std::int64_t characterDays = 0;
};

struct ActivityRaw {
  std::int64_t players = 0;
  std::optional<TimeMs> earliest;
  std::vector<HourCount> hours;
};

// How many records of one kind the server holds, and their time span.
struct RecordSpan {
  std::int64_t count = 0;
  std::optional<TimeMs> oldest, newest;
};

struct CharacterHoldings {
  std::string server;
  std::string characterId;
  // Only while the installation still owns the character.
  std::optional<std::string> name;
  std::optional<std::string> status;
  RecordSpan positions;
  RecordSpan sightings;
};

struct FriendEntry {
  std::string server;
  std::string characterId;
  TimeMs since = 0;
};

// Everything the server holds for one installation (GET /v1/me).
struct InstallHoldings {
  std::vector<CharacterHoldings> characters;
  std::vector<FriendEntry> friends;
};

struct DeleteResult {
  std::vector<Character> characters;
  std::int64_t positions = 0;
};

}  // namespace presence
