#include "src/presence_service.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "src/log.hpp"

namespace presence {
namespace {

using nlohmann::json;

bool hasPosition(const std::optional<std::string>& areaId, const std::optional<double>& x,
                 const std::optional<double>& y, const std::optional<double>& h) {
  // A height of exactly 0 is how the client says "no position".
  return areaId && x && y && h && *h != 0;
}

// Monday = 0; the epoch day was a Thursday.
int weekdayOf(TimeMs t) {
  auto day = t / kDayMs;
  return static_cast<int>((day + 3) % 7);
}

}  // namespace

Character applyLivePing(const std::optional<Character>& stored, const Ping& ping,
                        const std::string& installId, TimeMs now) {
  Character c;
  if (stored) {
    c = *stored;
  } else {
    c.key = ping.key();
    c.server = ping.server;
    c.characterId = ping.characterId;
  }
  c.installId = installId;
  c.ownerSeen = now;
  c.name = ping.characterName;
  if (ping.status == "invisible") {
    // Nothing positional of an invisible character is kept.
    c.status = "invisible";
    c.listed = false;
    c.lfrp = false;
    c.instance.reset();
    c.areaId.reset();
    c.areaName.reset();
    c.x.reset();
    c.y.reset();
    c.h.reset();
    return c;
  }
  c.status = ping.status.value_or("ooc");
  c.lfrp = ping.lfrp;
  c.instance = ping.instance;
  // Fields a record leaves empty keep what an earlier record said.
  if (ping.cls) {
    c.cls = ping.cls;
    if (auto f = factionOfClass(*ping.cls)) c.faction = f;
  }
  if (ping.discipline) c.disc = ping.discipline;
  if (ping.areaId || ping.areaName) {
    c.areaId = ping.areaId;
    c.areaName = ping.areaName;
  }
  if (ping.x && ping.y) {
    c.x = ping.x;
    c.y = ping.y;
    c.h = ping.h;
  }
  c.lastActive = now;
  c.listed = true;
  return c;
}

std::optional<std::string> factionOfClass(const std::string& cls) {
  static const std::map<std::string, std::string> table = {
      {"Sith Warrior", "imp"},   {"Juggernaut", "imp"},     {"Marauder", "imp"},
      {"Sith Inquisitor", "imp"}, {"Assassin", "imp"},      {"Sorcerer", "imp"},
      {"Bounty Hunter", "imp"},  {"Mercenary", "imp"},      {"Powertech", "imp"},
      {"Imperial Agent", "imp"}, {"Operative", "imp"},      {"Sniper", "imp"},
      {"Jedi Knight", "rep"},    {"Guardian", "rep"},       {"Sentinel", "rep"},
      {"Jedi Consular", "rep"},  {"Sage", "rep"},           {"Shadow", "rep"},
      {"Trooper", "rep"},        {"Vanguard", "rep"},       {"Commando", "rep"},
      {"Smuggler", "rep"},       {"Gunslinger", "rep"},     {"Scoundrel", "rep"},
  };
  auto it = table.find(cls);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

PresenceService::PresenceService(Repository& repo, Clock& clock, ServiceOptions options)
    : repo_(repo), clock_(clock), options_(options) {
  std::scoped_lock lock(dbMutex_, liveMutex_);
  for (const auto& c : repo_.activeCharacters(clock_.now() - kLiveWindowMs)) live_.put(c);
}

json PresenceService::playerJson(const Character& c) {
  json p = {
      {"key", c.key},
      {"characterId", c.characterId},
      {"name", c.name},
      {"server", c.server},
      {"cls", c.cls ? json(*c.cls) : json(nullptr)},
      {"disc", c.disc ? json(*c.disc) : json(nullptr)},
      {"faction", c.faction ? json(*c.faction) : json(nullptr)},
      {"areaId", c.areaId ? json(*c.areaId) : json(nullptr)},
      {"areaName", c.areaName ? json(*c.areaName) : json(nullptr)},
      {"status", c.status},
      {"lfrp", c.lfrp},
      {"instance", c.instance ? json(*c.instance) : json(nullptr)},
      {"lastActive", c.lastActive},
  };
  // Absent rather than null: the client tells "no position" by absence.
  if (c.x) p["x"] = *c.x;
  if (c.y) p["y"] = *c.y;
  if (c.h) p["h"] = *c.h;
  return p;
}

IngestResult PresenceService::ingest(const PingBatch& batch) {
  IngestResult result;
  std::vector<LiveChange> changes;
  std::lock_guard dbLock(dbMutex_);
  const TimeMs now = clock_.now();

  repo_.transact([&] {
    std::unordered_map<std::string, std::optional<Character>> known;
    auto lookup = [&](const std::string& key) -> std::optional<Character>& {
      auto it = known.find(key);
      if (it == known.end()) it = known.emplace(key, repo_.findCharacter(key)).first;
      return it->second;
    };
    auto ownedByOther = [&](const std::optional<Character>& c) {
      return c && c->installId != batch.installId && now - c->ownerSeen < kOwnershipMs;
    };
    auto addConflict = [&](const std::string& id) {
      if (std::find(result.conflicts.begin(), result.conflicts.end(), id) == result.conflicts.end())
        result.conflicts.push_back(id);
    };

    std::vector<Position> positions;
    std::set<std::string> touched, inCharacter;
    for (const auto& ping : batch.pings) {
      const auto key = ping.key();
      auto& stored = lookup(key);
      if (ownedByOther(stored)) {
        addConflict(ping.characterId);
        continue;
      }
      ++result.pings;

      if (batch.historical || ping.kind == "history") {
        // History feeds the heat map only; it neither claims nor refreshes ownership.
        if (hasPosition(ping.areaId, ping.x, ping.y, ping.h) && ping.logTs)
          positions.push_back({ping.server, *ping.areaId, key, batch.installId, *ping.x, *ping.y,
                               *ping.h, std::min(static_cast<TimeMs>(*ping.logTs), now), true,
                               ping.raw});
        continue;
      }

      if (stored && stored->installId != batch.installId)
        log::info("takeover", {{"character", key}, {"silentMs", now - stored->ownerSeen}});
      Character c = applyLivePing(stored, ping, batch.installId, now);
      const bool leaving = c.status == "invisible";
      if (!leaving && hasPosition(ping.areaId, ping.x, ping.y, ping.h))
        positions.push_back({ping.server, *ping.areaId, key, batch.installId, *ping.x, *ping.y,
                             *ping.h, now, false, ping.raw});
      if (c.status == "ic") inCharacter.insert(key);
      changes.push_back({c, leaving});
      stored = c;
      touched.insert(key);
    }
    // A batch often holds many records of one character: its final state is
    // written once.
    for (const auto& key : touched) repo_.saveCharacter(*known.at(key));
    for (const auto& key : inCharacter)
      repo_.markInCharacter(known.at(key)->server, key, batch.installId, now - now % kHourMs);
    repo_.addPositions(positions);

    std::vector<StoredSighting> sightings;
    for (const auto& s : batch.sightings) {
      // An observer character owned by someone else cannot report for it.
      if (ownedByOther(lookup(s.server + ":" + s.seenBy))) continue;
      sightings.push_back({s, batch.installId, now});
    }
    repo_.addSightings(sightings);
    result.sightings = sightings.size();
  });

  publishChanges(changes);
  return result;
}

void PresenceService::publishChanges(const std::vector<LiveChange>& changes) {
  std::lock_guard liveLock(liveMutex_);
  for (const auto& change : changes) {
    const auto& c = change.character;
    if (change.leave) {
      if (live_.remove(c.server, c.key))
        publish(c.server, {{"type", "leave"}, {"key", c.key}});
    } else {
      live_.put(c);
      publish(c.server, {{"type", "ping"}, {"player", playerJson(c)}});
    }
  }
}

void PresenceService::publish(const std::string& server, const json& message) {
  if (sink_) sink_->publish(server, std::make_shared<const std::string>(message.dump()));
}

void PresenceService::subscribe(const std::string& server,
                                const std::function<void(const LiveMessage&)>& join) {
  std::lock_guard liveLock(liveMutex_);
  json players = json::array();
  for (const auto& c : live_.players(server, clock_.now() - kLiveWindowMs))
    players.push_back(playerJson(c));
  join(std::make_shared<const std::string>(json{{"type", "snapshot"}, {"players", players}}.dump()));
}

void PresenceService::sweep() {
  {
    std::lock_guard liveLock(liveMutex_);
    for (const auto& c : live_.expire(clock_.now() - kLiveWindowMs))
      publish(c.server, {{"type", "leave"}, {"key", c.key}});
  }
}

std::int64_t PresenceService::purgeSightings() {
  std::lock_guard dbLock(dbMutex_);
  std::int64_t removed = 0;
  repo_.transact([&] { removed = repo_.purgeSightings(clock_.now() - options_.sightingRetentionMs); });
  return removed;
}

std::vector<Character> PresenceService::registry(const std::string& server) {
  std::lock_guard dbLock(dbMutex_);
  return repo_.listedCharacters(server);
}

HeatAnswer PresenceService::heat(const std::string& server, const std::string& areaId, int days) {
  HeatRaw raw;
  {
    std::lock_guard dbLock(dbMutex_);
    raw = repo_.heat(server, areaId, clock_.now() - days * kDayMs, kHeatCell);
  }
  HeatAnswer answer{kHeatCell, {}, raw.players, kMinPlayers};
  if (raw.players < kMinPlayers) return answer;
  for (const auto& cell : raw.cells)
    if (cell.people >= kMinPeoplePerCell) answer.cells.push_back(cell);
  return answer;
}

ActivityAnswer PresenceService::activity(const std::string& server, int days) {
  const TimeMs now = clock_.now();
  ActivityRaw raw;
  {
    std::lock_guard dbLock(dbMutex_);
    raw = repo_.activity(server, now - days * kDayMs);
  }
  ActivityAnswer answer;
  answer.players = raw.players;
  answer.minPlayers = kMinPlayers;
  // Days covered: the asked-for window, or less while the data is younger.
  if (raw.earliest)
    answer.days = std::min<std::int64_t>(days, (now - *raw.earliest + kDayMs - 1) / kDayMs);
  if (raw.players < kMinPlayers) return answer;
  answer.grid.emplace();
  for (auto& row : *answer.grid) row.fill(0);
  for (const auto& h : raw.hours) {
    auto hourOfDay = static_cast<std::size_t>((h.hourStart % kDayMs) / kHourMs);
    (*answer.grid)[static_cast<std::size_t>(weekdayOf(h.hourStart))][hourOfDay] += h.characterDays;
  }
  return answer;
}

DeleteResult PresenceService::deleteInstall(const std::string& installId) {
  DeleteResult result;
  std::lock_guard dbLock(dbMutex_);
  repo_.transact([&] { result = repo_.deleteInstall(installId); });
  std::vector<LiveChange> changes;
  for (const auto& c : result.characters) changes.push_back({c, true});
  publishChanges(changes);
  return result;
}

void PresenceService::setFriend(const FriendChange& change) {
  std::lock_guard dbLock(dbMutex_);
  repo_.transact([&] { repo_.setFriend(change, clock_.now()); });
}

void PresenceService::addFeedback(const Feedback& feedback) {
  std::lock_guard dbLock(dbMutex_);
  repo_.transact([&] { repo_.addFeedback(feedback, clock_.now()); });
}

}  // namespace presence
