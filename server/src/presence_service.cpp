#include "src/presence_service.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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

bool AddressQuota::uncounted(const std::string& address, std::int64_t newInstalls,
                             std::int64_t newCharacters) const {
  if (address.empty() || (newInstalls == 0 && newCharacters == 0)) return true;
  if (installs_ <= 0 && characters_ <= 0) return true;
  return std::find(exempt_.begin(), exempt_.end(), address) != exempt_.end();
}

bool AddressQuota::admit(const std::string& address, TimeMs now, std::int64_t newInstalls,
                         std::int64_t newCharacters) {
  if (uncounted(address, newInstalls, newCharacters)) return true;
  std::lock_guard lock(mutex_);
  const auto day = now / kDayMs;
  if (day != day_) {
    used_.clear();
    day_ = day;
  }
  auto& [installs, characters] = used_[address];
  if ((installs_ > 0 && installs + newInstalls > installs_) ||
      (characters_ > 0 && characters + newCharacters > characters_))
    return false;
  installs += newInstalls;
  characters += newCharacters;
  return true;
}

PresenceService::PresenceService(Repository& repo, Clock& clock, ServiceOptions options, Repository* reader)
    : repo_(repo), reader_(reader), clock_(clock), options_(options),
      encoder_([](const std::string& s) { return std::make_shared<const std::string>(s); }),
      quota_(options.newInstallsPerAddressDay, options.newCharactersPerAddressDay, options.quotaExempt) {
  std::random_device rd;
  char id[17];
  std::snprintf(id, sizeof id, "%08x%08x", rd(), rd());
  instanceId_ = id;
  std::scoped_lock lock(dbMutex_, liveMutex_);
  loadLive(repo_.activeCharacters(clock_.now() - kLiveWindowMs));
}

// Replaces the live set with the active characters (under liveMutex_).
void PresenceService::loadLive(std::vector<Character> active) {
  live_ = LiveSet();
  // Most recent first, so an installation over its live limit keeps its newest.
  std::sort(active.begin(), active.end(),
            [](const Character& a, const Character& b) { return a.lastActive > b.lastActive; });
  std::unordered_map<std::string, std::size_t> perInstall;
  for (const auto& c : active)
    if (++perInstall[c.installId] <= options_.maxLivePerInstall) live_.put(c);
}

namespace {

// Each character's final state of a batch, in the order of its last record.
std::vector<LiveChange> finalsOf(const std::vector<LiveChange>& changes) {
  std::unordered_map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < changes.size(); ++i) last[changes[i].character.key] = i;
  std::vector<LiveChange> finals;
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (last[changes[i].character.key] == i) finals.push_back(changes[i]);
  return finals;
}

// An installation shows at most `bound` live characters, its most recent.
// Every live record of a batch is as recent as the batch, so when a batch
// alone brings more than the bound, its earliest beyond it cannot show
// whatever else is live, on any instance: they go out as leaves (a subscriber
// that showed one sees it leave, one that did not hears nothing). No
// instance then builds and drops records nobody sees, and a leave is a short
// entry in the announcement.
void leaveBeyondBound(std::vector<LiveChange>& finals, std::size_t bound) {
  auto shown = static_cast<std::size_t>(
      std::count_if(finals.begin(), finals.end(), [](const LiveChange& f) { return !f.leave; }));
  for (auto& f : finals) {
    if (shown <= bound) break;
    if (f.leave) continue;
    f.leave = true;
    --shown;
  }
}

}  // namespace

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

// Runs one write transaction and remembers how it ended, for the health answer.
template <typename F>
void PresenceService::write(F&& body) {
  try {
    repo_.transact(body);
  } catch (const std::exception& e) {
    std::lock_guard lock(healthMutex_);
    writeProblem_ = std::string("last write failed: ") + e.what();
    throw;
  }
  std::lock_guard lock(healthMutex_);
  writeProblem_.clear();
}

bool PresenceService::storageReachable() {
  {
    std::lock_guard dbLock(dbMutex_);
    if (!repo_.reachable()) return false;
  }
  if (!reader_) return true;
  std::lock_guard readLock(readMutex_);
  return reader_->reachable();
}

IngestResult PresenceService::ingest(const PingBatch& batch, const std::string& address) {
  IngestResult result;
  std::vector<LiveChange> finals;
  std::int64_t seq = 0;
  std::set<std::string> servers;
  std::lock_guard dbLock(dbMutex_);
  const TimeMs now = clock_.now();

  // The body may run again when the database asks for a retry.
  write([&] {
    result = IngestResult{};
    finals.clear();
    servers.clear();
    seq = 0;
    std::vector<LiveChange> changes;
    std::unordered_map<std::string, std::optional<Character>> known;
    {
      // Another instance deciding about the same characters waits for this
      // transaction, and this one for it: ownership is decided in the database.
      std::vector<std::string> keys;
      for (const auto& p : batch.pings) keys.push_back(p.key());
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      repo_.lockCharacters(keys);
      for (const auto& s : batch.sightings) keys.push_back(s.server + ":" + s.seenBy);
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      auto found = repo_.findCharacters(keys);
      for (std::size_t i = 0; i < keys.size(); ++i) known.emplace(keys[i], std::move(found[i]));
    }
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
    std::vector<std::string> shared;
    std::unordered_set<std::string> sharedSet;
    auto share = [&](const std::string& key) {
      if (sharedSet.insert(key).second) shared.push_back(key);
    };
    const TimeMs hourStart = now - now % kHourMs;
    for (const auto& ping : batch.pings) {
      const auto key = ping.key();
      auto& stored = lookup(key);
      const bool history = batch.historical || ping.kind == "history";
      // This installation's own character was recorded as shared by it when
      // it took it; and one In Character in this hour already has its hour.
      const bool mine = stored && stored->installId == batch.installId;
      const bool hourMarked = mine && stored->status == "ic" && stored->lastActive >= hourStart &&
                              stored->lastActive < hourStart + kHourMs;
      if (ownedByOther(stored)) {
        // Told only to an installation that is really sharing the character
        // now, and only when the owner shows it (the registry lists it
        // anyway) or this installation shared it before: a conflict must
        // not tell a stranger that an invisible character is in use.
        if (!history && ping.status != "invisible" && (stored->listed || repo_.hasShared(batch.installId, key)))
          addConflict(ping.characterId);
        continue;
      }
      ++result.pings;

      if (history) {
        // History feeds the heat map only; it neither claims nor refreshes
        // ownership. A record marked invisible keeps its position to itself
        // whichever path it came by.
        if (ping.status == "invisible") continue;
        if (!mine) share(key);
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
      if (c.status == "ic" && !hourMarked) inCharacter.insert(key);
      changes.push_back({c, leaving});
      stored = c;
      touched.insert(key);
      if (!mine) share(key);
    }

    std::vector<StoredSighting> sightings;
    for (const auto& s : batch.sightings) {
      // An observer character owned by someone else cannot report for it.
      if (ownedByOther(lookup(s.server + ":" + s.seenBy))) continue;
      sightings.push_back({s, batch.installId, now});
    }

    // Made-up installations and characters are what would defeat the heat
    // map's thresholds, so each address brings only so many new ones a day.
    if (!shared.empty() || !sightings.empty()) {
      const std::int64_t newInstall = repo_.knownInstall(batch.installId) ? 0 : 1;
      const std::int64_t newCharacters = repo_.countUnknownCharacters(shared);
      bool admitted = true;
      if (!quota_.uncounted(address, newInstall, newCharacters)) {
        // Counted in the database when instances share it, else here.
        auto inStore = repo_.takeQuota(address, now / kDayMs, newInstall, newCharacters, quota_.maxInstalls(),
                                       quota_.maxCharacters());
        admitted = inStore ? *inStore : quota_.admit(address, now, newInstall, newCharacters);
      }
      if (!admitted) {
        result = IngestResult{};
        result.quotaExceeded = true;
        return;
      }
      repo_.recordShares(batch.installId, shared, now);
    }

    finals = finalsOf(changes);
    leaveBeyondBound(finals, options_.maxLivePerInstall);
    if (!finals.empty()) {
      seq = repo_.nextLiveSeq();
      for (auto& f : finals) f.character.liveSeq = seq;
    }
    // A batch often holds many records of one character: its final state is
    // written once.
    std::vector<Character> save;
    for (const auto& key : touched) {
      auto& c = *known.at(key);
      c.liveSeq = seq;
      save.push_back(c);
      servers.insert(c.server);
    }
    repo_.saveCharacters(save);
    std::vector<std::pair<std::string, std::string>> ic;
    for (const auto& key : inCharacter) ic.emplace_back(known.at(key)->server, key);
    repo_.markInCharacters(ic, batch.installId, hourStart);
    repo_.addPositions(positions);
    repo_.addSightings(sightings);
    result.sightings = sightings.size();
    if (!finals.empty()) repo_.announce(instanceId_, writeAnnouncement(seq, finals, batch.installId));
  });

  for (const auto& server : servers) changed(server);
  applyChanges(seq, finals, batch.installId);
  return result;
}

// The registry of this server changed: its cached answer is stale.
void PresenceService::changed(const std::string& server) {
  std::lock_guard lock(cacheMutex_);
  ++versions_[server];
}

// Each character's final state of the batch goes out once, in the order of
// its last record, so one batch costs each subscriber one message per
// character however many records it held. A change older than one already
// applied (announced late, or read with the database after a reconnect) is
// skipped: each subscriber sees a character's changes in order, each once.
void PresenceService::applyChanges(std::int64_t seq, const std::vector<LiveChange>& changes,
                                   const std::string& installId) {
  if (changes.empty()) return;
  std::lock_guard liveLock(liveMutex_);
  std::vector<const LiveChange*> finals;
  const TimeMs now = clock_.now();
  for (const auto& c : changes) {
    if (seq > 0) {
      auto& applied = seqs_[c.character.key];
      if (applied.first >= seq) continue;
      applied = {seq, now};
    }
    finals.push_back(&c);
  }
  if (finals.empty()) return;
  std::unordered_set<std::string> wasLive;
  for (const auto* f : finals) {
    const auto& c = f->character;
    if (live_.contains(c.server, c.key)) wasLive.insert(c.key);
    if (f->leave) live_.remove(c.server, c.key);
    else live_.put(c);
  }

  // Over its limit, the installation's longest-quiet characters leave (within
  // this batch, the earliest).
  std::unordered_set<std::string> evicted;
  std::map<std::string, std::vector<json>> out;
  if (live_.countOfInstall(installId) > options_.maxLivePerInstall) {
    // Ranked by pointers into the set, then what leaves copied out before
    // the set changes: most of an installation's characters stay.
    std::unordered_map<std::string_view, std::size_t> order;
    for (std::size_t i = 0; i < finals.size(); ++i) order[finals[i]->character.key] = i + 1;
    std::vector<std::pair<const Character*, std::size_t>> mine;
    for (const auto* c : live_.ofInstall(installId)) {
      auto it = order.find(c->key);
      mine.emplace_back(c, it == order.end() ? 0 : it->second);
    }
    std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) {
      if (a.first->lastActive != b.first->lastActive) return a.first->lastActive < b.first->lastActive;
      return a.second < b.second;
    });
    struct Leaving {
      std::string server, key;
      bool inBatch;
    };
    std::vector<Leaving> leaving;
    for (std::size_t i = 0; i + options_.maxLivePerInstall < mine.size(); ++i)
      leaving.push_back({mine[i].first->server, mine[i].first->key, mine[i].second != 0});
    for (auto& l : leaving) {
      live_.remove(l.server, l.key);
      if (!l.inBatch) out[l.server].push_back({{"type", "leave"}, {"key", l.key}});
      evicted.insert(std::move(l.key));
    }
  }

  // Messages are built only for game servers someone here follows; the
  // shared snapshot is stale either way.
  std::unordered_map<std::string, bool> followed;
  auto follows = [&](const std::string& server) {
    auto [it, fresh] = followed.try_emplace(server, false);
    if (fresh) {
      snapshots_.erase(server);
      it->second = sink_ && sink_->following(server);
    }
    return it->second;
  };
  for (const auto* f : finals) {
    const auto& c = f->character;
    const bool gone = f->leave || evicted.count(c.key);
    if (!follows(c.server)) continue;
    if (gone) {
      if (wasLive.count(c.key)) out[c.server].push_back({{"type", "leave"}, {"key", c.key}});
    } else {
      out[c.server].push_back({{"type", "ping"}, {"player", playerJson(c)}});
    }
  }
  for (const auto& [server, messages] : out) publish(server, messages);
}

void PresenceService::publish(const std::string& server, const std::vector<json>& messages) {
  if (messages.empty()) return;
  snapshots_.erase(server);
  if (!sink_ || !sink_->following(server)) return;
  std::vector<LiveMessage> encoded;
  encoded.reserve(messages.size());
  for (const auto& m : messages) encoded.push_back(std::make_shared<const std::string>(m.dump()));
  sink_->publishMany(server, encoded);
}

void PresenceService::subscribe(const std::string& server,
                                const std::function<void(const LiveMessage&)>& join) {
  std::lock_guard liveLock(liveMutex_);
  auto& snapshot = snapshots_[server];
  if (!snapshot) {
    json players = json::array();
    for (const auto& c : live_.players(server, clock_.now() - kLiveWindowMs)) players.push_back(playerJson(c));
    snapshot = encoder_(json{{"type", "snapshot"}, {"players", players}}.dump());
  }
  join(snapshot);
}

void PresenceService::applyAnnouncement(const std::string& payload) {
  auto a = readAnnouncement(payload);
  std::set<std::string> servers;
  for (const auto& change : a.changes) servers.insert(change.character.server);
  for (const auto& server : servers) changed(server);
  applyChanges(a.seq, a.changes, a.installId);
}

void PresenceService::resync(bool tellSubscribers) {
  std::lock_guard dbLock(dbMutex_);
  const TimeMs now = clock_.now();
  // The writer's connection, under dbMutex_: no change of this instance
  // commits between the read and the new live set.
  auto recent = repo_.recentCharacters(now - kLiveWindowMs);
  std::lock_guard liveLock(liveMutex_);
  auto before = live_.servers();
  std::vector<Character> active;
  for (const auto& c : recent) {
    auto& applied = seqs_[c.key];
    if (c.liveSeq > applied.first) applied = {c.liveSeq, now};
    if (c.listed && c.status != "invisible" && c.lastActive > now - kLiveWindowMs) active.push_back(c);
  }
  loadLive(std::move(active));
  std::set<std::string> servers(before.begin(), before.end());
  for (auto& s : live_.servers()) servers.insert(s);
  snapshots_.clear();
  for (const auto& server : servers) {
    changed(server);
    if (!tellSubscribers || !sink_) continue;
    json players = json::array();
    for (const auto& c : live_.players(server, now - kLiveWindowMs)) players.push_back(playerJson(c));
    sink_->publish(server, std::make_shared<const std::string>(json{{"type", "snapshot"}, {"players", players}}.dump()));
  }
}

void PresenceService::purgeAnnouncements() {
  std::lock_guard dbLock(dbMutex_);
  repo_.purgeAnnouncements(clock_.now() - kMinuteMs);
}

void PresenceService::sweep() {
  std::lock_guard liveLock(liveMutex_);
  // Long after a character's last change no late announcement of it can come.
  const TimeMs now = clock_.now();
  std::erase_if(seqs_, [&](const auto& kv) { return now - kv.second.second > 10 * kMinuteMs; });
  std::map<std::string, std::vector<json>> out;
  for (const auto& c : live_.expire(clock_.now() - kLiveWindowMs))
    out[c.server].push_back({{"type", "leave"}, {"key", c.key}});
  for (const auto& [server, messages] : out) publish(server, messages);
}

std::int64_t PresenceService::purgeSightings() {
  std::lock_guard dbLock(dbMutex_);
  std::int64_t removed = 0;
  write([&] { removed = repo_.purgeSightings(clock_.now() - options_.sightingRetentionMs); });
  return removed;
}

std::vector<Character> PresenceService::registry(const std::string& server) {
  std::lock_guard lock(readerMutex());
  return reader().listedCharacters(server, clock_.now() - options_.registryMaxAgeMs);
}

std::shared_ptr<const std::string> PresenceService::registryBody(const std::string& server) {
  const std::string key = "registry\n" + server;
  std::uint64_t version;
  auto fresh = [&](const Cached& c) {
    // Changes make it stale at once; time only for the sliding expiry.
    return c.version == version && clock_.now() - c.at < std::max<TimeMs>(options_.readCacheMs, 1);
  };
  {
    std::lock_guard lock(cacheMutex_);
    version = versions_[server];
    if (auto it = cache_.find(key); it != cache_.end() && fresh(it->second))
      return std::static_pointer_cast<const std::string>(it->second.value);
  }
  // One computation at a time: requests that waited find the fresh answer.
  std::lock_guard readLock(readerMutex());
  {
    std::lock_guard lock(cacheMutex_);
    version = versions_[server];
    if (auto it = cache_.find(key); it != cache_.end() && fresh(it->second))
      return std::static_pointer_cast<const std::string>(it->second.value);
  }
  const TimeMs at = clock_.now();
  auto list = reader().listedCharacters(server, at - options_.registryMaxAgeMs);
  std::string body = "{\"characters\":[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) body += ',';
    body += playerJson(list[i]).dump();
  }
  body += "]}";
  auto value = std::make_shared<const std::string>(std::move(body));
  std::lock_guard lock(cacheMutex_);
  cache_[key] = {value, at, version};
  return value;
}

HeatAnswer PresenceService::heat(const std::string& server, const std::string& areaId, int days) {
  const std::string key = "heat\n" + server + "\n" + areaId + "\n" + std::to_string(days);
  auto cached = [&]() -> std::shared_ptr<const HeatAnswer> {
    std::lock_guard lock(cacheMutex_);
    auto it = cache_.find(key);
    if (it == cache_.end() || clock_.now() - it->second.at >= options_.readCacheMs) return nullptr;
    return std::static_pointer_cast<const HeatAnswer>(it->second.value);
  };
  if (auto hit = cached()) return *hit;
  std::lock_guard readLock(readerMutex());
  if (auto hit = cached()) return *hit;
  const TimeMs at = clock_.now();
  HeatRaw raw = reader().heat(server, areaId, at - days * kDayMs, kHeatCell);
  auto answer = std::make_shared<HeatAnswer>(HeatAnswer{kHeatCell, {}, raw.players, kMinPlayers});
  if (raw.players >= kMinPlayers)
    for (const auto& cell : raw.cells)
      if (cell.people >= kMinPeoplePerCell) answer->cells.push_back(cell);
  if (options_.readCacheMs > 0) {
    std::lock_guard lock(cacheMutex_);
    if (cache_.size() > 4096)
      std::erase_if(cache_, [&](const auto& kv) { return at - kv.second.at >= options_.readCacheMs; });
    if (cache_.size() > 4096) cache_.clear();
    cache_[key] = {answer, at, 0};
  }
  return *answer;
}

ActivityAnswer PresenceService::activity(const std::string& server, int days) {
  const std::string key = "activity\n" + server + "\n" + std::to_string(days);
  auto cached = [&]() -> std::shared_ptr<const ActivityAnswer> {
    std::lock_guard lock(cacheMutex_);
    auto it = cache_.find(key);
    if (it == cache_.end() || clock_.now() - it->second.at >= options_.readCacheMs) return nullptr;
    return std::static_pointer_cast<const ActivityAnswer>(it->second.value);
  };
  if (auto hit = cached()) return *hit;
  std::lock_guard readLock(readerMutex());
  if (auto hit = cached()) return *hit;
  const TimeMs now = clock_.now();
  ActivityRaw raw = reader().activity(server, now - days * kDayMs);
  auto answer = std::make_shared<ActivityAnswer>();
  answer->players = raw.players;
  answer->minPlayers = kMinPlayers;
  // Days covered: the asked-for window, or less while the data is younger.
  if (raw.earliest)
    answer->days = std::min<std::int64_t>(days, (now - *raw.earliest + kDayMs - 1) / kDayMs);
  if (raw.players >= kMinPlayers) {
    answer->grid.emplace();
    for (auto& row : *answer->grid) row.fill(0);
    for (const auto& h : raw.hours) {
      auto hourOfDay = static_cast<std::size_t>((h.hourStart % kDayMs) / kHourMs);
      (*answer->grid)[static_cast<std::size_t>(weekdayOf(h.hourStart))][hourOfDay] += h.characterDays;
    }
  }
  if (options_.readCacheMs > 0) {
    std::lock_guard lock(cacheMutex_);
    if (cache_.size() > 4096)
      std::erase_if(cache_, [&](const auto& kv) { return now - kv.second.at >= options_.readCacheMs; });
    if (cache_.size() > 4096) cache_.clear();
    cache_[key] = {answer, now, 0};
  }
  return *answer;
}

InstallHoldings PresenceService::holdings(const std::string& installId) {
  std::lock_guard lock(readerMutex());
  return reader().holdings(installId);
}

DeleteResult PresenceService::deleteInstall(const std::string& installId) {
  DeleteResult result;
  std::vector<LiveChange> finals;
  std::int64_t seq = 0;
  std::lock_guard dbLock(dbMutex_);
  write([&] {
    finals.clear();
    seq = 0;
    result = repo_.deleteInstall(installId);
    for (const auto& c : result.characters) finals.push_back({c, true});
    if (finals.empty()) return;
    seq = repo_.nextLiveSeq();
    for (auto& f : finals) f.character.liveSeq = seq;
    repo_.announce(instanceId_, writeAnnouncement(seq, finals, installId));
  });
  for (const auto& c : result.characters) changed(c.server);
  applyChanges(seq, finals, installId);
  return result;
}

void PresenceService::setFriend(const FriendChange& change) {
  std::lock_guard dbLock(dbMutex_);
  write([&] { repo_.setFriend(change, clock_.now()); });
}

void PresenceService::addFeedback(const Feedback& feedback) {
  std::lock_guard dbLock(dbMutex_);
  write([&] { repo_.addFeedback(feedback, clock_.now()); });
}

void PresenceService::probeWrite() {
  std::lock_guard dbLock(dbMutex_);
  std::string problem;
  try {
    problem = repo_.problem();
    if (problem.empty()) repo_.probeWrite(clock_.now());
  } catch (const std::exception& e) {
    problem = std::string("write failed: ") + e.what();
  }
  std::lock_guard lock(healthMutex_);
  writeProblem_ = problem;
}

HealthReport PresenceService::health() {
  HealthReport report;
  {
    std::lock_guard lock(readerMutex());
    try {
      report.problem = reader().problem();
      if (report.problem.empty()) reader().probeRead();
    } catch (const std::exception& e) {
      report.problem = std::string("read failed: ") + e.what();
    }
  }
  if (report.problem.empty()) {
    std::lock_guard lock(healthMutex_);
    report.problem = writeProblem_;
  }
  report.ok = report.problem.empty();
  return report;
}

}  // namespace presence
