#pragma once
// The presence server's rules, independent of HTTP: ownership and takeover,
// the live set, history, heat and activity, deletion.
#include <array>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
};

struct IngestResult {
  std::size_t pings = 0;
  std::size_t sightings = 0;
  std::vector<std::string> conflicts;  // character ids owned by another install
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

struct ServiceOptions {
  TimeMs sightingRetentionMs = 14 * kDayMs;
};

// Cell edge of the heat map in game units.
constexpr double kHeatCell = 50;
// Fewer distinct characters than this on a planet (or In Character on a
// server) reveal individual habits, so no heat cells / activity grid.
constexpr std::int64_t kMinPlayers = 10;
// A heat cell made by fewer people than this would point at someone's haunt.
constexpr std::int64_t kMinPeoplePerCell = 3;

class PresenceService {
 public:
  PresenceService(Repository& repo, Clock& clock, ServiceOptions options = {});

  void setSink(LiveSink* sink) { sink_ = sink; }

  IngestResult ingest(const PingBatch& batch);
  std::vector<Character> registry(const std::string& server);
  HeatAnswer heat(const std::string& server, const std::string& areaId, int days);
  ActivityAnswer activity(const std::string& server, int days);
  DeleteResult deleteInstall(const std::string& installId);
  void setFriend(const FriendChange& change);
  void addFeedback(const Feedback& feedback);

  // Builds the snapshot and hands it to join while no live message can be
  // published, so a new subscriber misses nothing and sees nothing twice.
  void subscribe(const std::string& server, const std::function<void(const LiveMessage&)>& join);

  // Sends "leave" for players silent for 45 minutes; drops old sightings.
  void sweep();
  std::int64_t purgeSightings();

  Clock& clock() { return clock_; }

  static nlohmann::json playerJson(const Character& c);

 private:
  struct LiveChange {
    Character character;
    bool leave = false;
  };
  void publishChanges(const std::vector<LiveChange>& changes);
  void publish(const std::string& server, const nlohmann::json& message);

  Repository& repo_;
  Clock& clock_;
  ServiceOptions options_;
  LiveSink* sink_ = nullptr;
  // Lock order: dbMutex_ before liveMutex_.
  std::mutex dbMutex_;
  std::mutex liveMutex_;
  LiveSet live_;
};

// The character record after one live (not historical) ping of its owner.
Character applyLivePing(const std::optional<Character>& stored, const Ping& ping,
                        const std::string& installId, TimeMs now);

// Faction of a class name as the combat log writes it, when known.
std::optional<std::string> factionOfClass(const std::string& cls);

}  // namespace presence
