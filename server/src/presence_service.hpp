#pragma once
// The presence server's rules, independent of HTTP: ownership and takeover,
// the live set, history, heat and activity, deletion.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/announcement.hpp"
#include "src/clock.hpp"
#include "src/live_set.hpp"
#include "src/model.hpp"
#include "storage/repository.hpp"

namespace presence {

using LiveMessage = std::shared_ptr<const std::string>;

// Receives every live-channel message, in the order the service decided them.
class LiveSink {
 public:
  virtual ~LiveSink() = default;
  virtual void publish(const std::string& server, const LiveMessage& message) = 0;
  // The messages of one batch, in order; a sink may deliver them as one write.
  virtual void publishMany(const std::string& server, const std::vector<LiveMessage>& messages) {
    for (const auto& m : messages) publish(server, m);
  }
  // False when nobody follows this game server here: its messages need not be built.
  virtual bool following(const std::string& server) { (void)server; return true; }
};

struct IngestResult {
  std::size_t pings = 0;
  std::size_t sightings = 0;
  std::vector<std::string> conflicts;  // character ids owned by another install
  // The sending address made too many new installations or characters today;
  // nothing of the batch was stored.
  bool quotaExceeded = false;
};

struct HeatAnswer {
  double cell = 0;
  std::vector<HeatCell> cells;
  std::int64_t players = 0;
  std::int64_t minPlayers = 0;
};

struct ActivityAnswer {
  std::optional<std::array<std::array<std::int64_t, 24>, 7>> grid;  // Monday first, UTC hours
  std::int64_t days = 0;
  std::int64_t players = 0;
  std::int64_t minPlayers = 0;
};

struct HealthReport {
  bool ok = true;
  std::string problem;  // what is wrong with storage, "" when nothing
};

struct ServiceOptions {
  TimeMs sightingRetentionMs = 14 * kDayMs;
  // A character without a record for this long leaves the registry.
  TimeMs registryMaxAgeMs = 30 * kDayMs;
  // Live characters one installation may hold at once (one player plays one
  // character at a time; a few more cover quick switches). Beyond it the
  // longest-quiet one leaves the live channel.
  std::size_t maxLivePerInstall = 16;
  // Heat and activity answers are computed at most this often per key.
  TimeMs readCacheMs = 60'000;
  // New installations and new characters one address may bring per UTC
  // day; 0 = unlimited.
  std::int64_t newInstallsPerAddressDay = 10;
  std::int64_t newCharactersPerAddressDay = 100;
  // Addresses the daily counts leave alone (local tools on loopback).
  std::vector<std::string> quotaExempt;
};

// Heat cell edge in game units.
constexpr double kHeatCell = 50;
// Fewer distinct installations than this on a planet (or In Character on a
// server) reveal individual habits, so no heat cells / activity grid.
constexpr std::int64_t kMinPlayers = 10;
// A heat cell made by fewer installations than this would point at someone's haunt.
constexpr std::int64_t kMinPeoplePerCell = 3;

// Counts, per address and UTC day, the installations and characters the
// server had never seen before.
class AddressQuota {
 public:
  AddressQuota(std::int64_t installs, std::int64_t characters, std::vector<std::string> exempt = {})
      : installs_(installs), characters_(characters), exempt_(std::move(exempt)) {}
  // Counts the new ones and says yes, or counts nothing and says no.
  bool admit(const std::string& address, TimeMs now, std::int64_t newInstalls, std::int64_t newCharacters);
  // Nothing to count: no address, nothing new, or an exempt address.
  bool uncounted(const std::string& address, std::int64_t newInstalls, std::int64_t newCharacters) const;
  std::int64_t maxInstalls() const { return installs_; }
  std::int64_t maxCharacters() const { return characters_; }

 private:
  std::int64_t installs_, characters_;
  std::vector<std::string> exempt_;
  std::mutex mutex_;
  std::int64_t day_ = -1;
  std::unordered_map<std::string, std::pair<std::int64_t, std::int64_t>> used_;
};

// One character's new state on the live channel, or its leaving.

class PresenceService {
 public:
  // reader: a second connection to the same data for GETs, so reads never
  // queue behind writes; null means the writer serves reads too.
  PresenceService(Repository& repo, Clock& clock, ServiceOptions options = {}, Repository* reader = nullptr);

  void setSink(LiveSink* sink) { sink_ = sink; }
  // How a message is framed for the wire; the snapshot is kept framed and
  // shared by every subscriber that joins before the channel changes.
  void setEncoder(std::function<LiveMessage(const std::string&)> encoder) { encoder_ = std::move(encoder); }

  // address: the sender's address for the daily quota ("" = not counted).
  IngestResult ingest(const PingBatch& batch, const std::string& address = "");
  std::vector<Character> registry(const std::string& server);
  // The registry answer's JSON body, computed again only after a change.
  std::shared_ptr<const std::string> registryBody(const std::string& server);
  HeatAnswer heat(const std::string& server, const std::string& areaId, int days);
  ActivityAnswer activity(const std::string& server, int days);
  InstallHoldings holdings(const std::string& installId);
  DeleteResult deleteInstall(const std::string& installId);
  void setFriend(const FriendChange& change);
  void addFeedback(const Feedback& feedback);

  // Builds the snapshot and hands it to join while no live message can be
  // published, so a new subscriber misses nothing and sees nothing twice.
  void subscribe(const std::string& server, const std::function<void(const LiveMessage&)>& join);

  // Sends "leave" for players silent for 45 minutes; drops old sightings.
  void sweep();

  // Several instances on one database. Each announces the live changes it
  // commits; the others apply them here, each character's in the order they
  // were committed and each change once.
  const std::string& instanceId() const { return instanceId_; }
  void applyAnnouncement(const std::string& payload);
  // Reads the live set anew from the database (after the announcements may
  // have been missed); tellSubscribers sends every subscriber a fresh snapshot.
  void resync(bool tellSubscribers);
  // Drops announcements every instance has had time to read.
  void purgeAnnouncements();
  std::int64_t purgeSightings();

  // Storage health: a read now, and the outcome of the last write (real or
  // the probe's).
  HealthReport health();
  // False while a database connection is lost and could not be made again.
  bool storageReachable();
  // A small committed write, so a database that stopped taking writes is
  // noticed even while nobody sends anything.
  void probeWrite();

  Clock& clock() { return clock_; }

  static nlohmann::json playerJson(const Character& c);

 private:
  template <typename F>
  void write(F&& body);
  // Seq 0: no ordering needed (one process).
  void applyChanges(std::int64_t seq, const std::vector<LiveChange>& finals, const std::string& installId);
  void loadLive(std::vector<Character> active);
  void publish(const std::string& server, const std::vector<nlohmann::json>& messages);
  void changed(const std::string& server);
  Repository& reader() { return reader_ ? *reader_ : repo_; }
  std::mutex& readerMutex() { return reader_ ? readMutex_ : dbMutex_; }

  Repository& repo_;
  Repository* reader_;
  Clock& clock_;
  ServiceOptions options_;
  LiveSink* sink_ = nullptr;
  std::function<LiveMessage(const std::string&)> encoder_;
  AddressQuota quota_;
  // Lock order: dbMutex_ before liveMutex_; readMutex_ and cacheMutex_ alone.
  std::mutex dbMutex_;
  std::mutex readMutex_;
  std::mutex liveMutex_;
  LiveSet live_;
  // Last applied change per character, kept a while after it left so a late
  // announcement cannot bring it back; the time is when it was applied.
  std::unordered_map<std::string, std::pair<std::int64_t, TimeMs>> seqs_;
  std::string instanceId_;
  std::unordered_map<std::string, LiveMessage> snapshots_;  // by server, framed

  struct Cached {
    std::shared_ptr<const void> value;
    TimeMs at = 0;
    std::uint64_t version = 0;
  };
  std::mutex cacheMutex_;
  std::map<std::string, Cached> cache_;
  std::unordered_map<std::string, std::uint64_t> versions_;  // registry changes by server

  std::mutex healthMutex_;
  std::string writeProblem_;
};

// The character record after one live (not historical) ping of its owner.
Character applyLivePing(const std::optional<Character>& stored, const Ping& ping,
                        const std::string& installId, TimeMs now);

// Faction of a class name as the combat log writes it, when known.
std::optional<std::string> factionOfClass(const std::string& cls);

}  // namespace presence
