#pragma once
// The one storage interface of the presence server. Implementations are not
// thread-safe; PresenceService serialises every call.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/model.hpp"

namespace presence {

class Repository {
 public:
  virtual ~Repository() = default;

  // Runs body in one transaction: committed durably when it returns,
  // rolled back when it throws (the exception propagates).
  virtual void transact(const std::function<void()>& body) = 0;

  virtual std::optional<Character> findCharacter(const std::string& key) = 0;
  virtual void saveCharacter(const Character& c) = 0;
  // Listed characters of one game server active after sinceMs, most
  // recently active first.
  virtual std::vector<Character> listedCharacters(const std::string& server, TimeMs sinceMs) = 0;
  // Listed, not invisible, active after sinceMs: the live set at start-up.
  virtual std::vector<Character> activeCharacters(TimeMs sinceMs) = 0;

  virtual void addPositions(const std::vector<Position>& positions) = 0;
  virtual void addSightings(const std::vector<StoredSighting>& sightings) = 0;
  virtual void markInCharacter(const std::string& server, const std::string& characterKey,
                               const std::string& installId, TimeMs hourStart) = 0;

  virtual HeatRaw heat(const std::string& server, const std::string& areaId, TimeMs sinceMs,
                       double cell) = 0;
  virtual ActivityRaw activity(const std::string& server, TimeMs sinceMs) = 0;

  virtual void setFriend(const FriendChange& change, TimeMs at) = 0;
  virtual void addFeedback(const Feedback& feedback, TimeMs at) = 0;

  // Removes the install's characters, sightings, friends and feedback and
  // detaches its positions from any person.
  virtual DeleteResult deleteInstall(const std::string& installId) = 0;
  virtual std::int64_t purgeSightings(TimeMs receivedBefore) = 0;

  // Installations and the characters each has shared (live or history).
  virtual bool knownInstall(const std::string& installId) = 0;
  virtual bool knownCharacter(const std::string& key) = 0;
  virtual bool hasShared(const std::string& installId, const std::string& key) = 0;
  virtual void recordShares(const std::string& installId, const std::vector<std::string>& keys, TimeMs at) = 0;
  virtual InstallHoldings holdings(const std::string& installId) = 0;

  // Health: probeRead reads a table, probeWrite commits a tiny write in a
  // transaction of its own; both throw what went wrong. problem() names a
  // fault found without a query (such as the database file gone), else "".
  virtual void probeRead() = 0;
  virtual void probeWrite(TimeMs at) = 0;
  virtual std::string problem() { return {}; }
  // False while the connection to a database server is lost and could not be
  // made again; a file database is always reachable.
  virtual bool reachable() { return true; }

  // --- Several server instances over one database ---
  // The batch's characters stay locked until the transaction ends, so
  // instances sharing the database decide ownership one after another.
  virtual void lockCharacters(const std::vector<std::string>& keys) { (void)keys; }
  virtual std::vector<std::optional<Character>> findCharacters(const std::vector<std::string>& keys) {
    std::vector<std::optional<Character>> out;
    for (const auto& k : keys) out.push_back(findCharacter(k));
    return out;
  }
  virtual void saveCharacters(const std::vector<Character>& characters) {
    for (const auto& c : characters) saveCharacter(c);
  }
  virtual void markInCharacters(const std::vector<std::pair<std::string, std::string>>& serverAndKeys,
                                const std::string& installId, TimeMs hourStart) {
    for (const auto& [server, key] : serverAndKeys) markInCharacter(server, key, installId, hourStart);
  }
  virtual std::int64_t countUnknownCharacters(const std::vector<std::string>& keys) {
    std::int64_t n = 0;
    for (const auto& k : keys) n += knownCharacter(k) ? 0 : 1;
    return n;
  }
  // Characters whose owner sent anything after sinceMs, whatever their status.
  virtual std::vector<Character> recentCharacters(TimeMs sinceMs) { return activeCharacters(sinceMs); }
  // A number that grows with each committed live change, so instances apply
  // one character's changes in order and each once; 0 = one process only.
  virtual std::int64_t nextLiveSeq() { return 0; }
  // Tells the other instances about a live change when the transaction
  // commits; a store one process owns has nobody to tell.
  // origin: the announcing instance, so it can skip its own announcements.
  virtual void announce(const std::string& origin, const std::string& payload) { (void)origin, (void)payload; }
  virtual void purgeAnnouncements(TimeMs before) { (void)before; }
  // Limits every instance counts together, kept in the store. nullopt: this
  // store keeps none (one process counts in memory).
  virtual std::optional<bool> takeQuota(const std::string& address, std::int64_t day, std::int64_t installs,
                                        std::int64_t characters, std::int64_t maxInstalls,
                                        std::int64_t maxCharacters) {
    (void)address, (void)day, (void)installs, (void)characters, (void)maxInstalls, (void)maxCharacters;
    return std::nullopt;
  }
  // One request from key against a bucket of burst refilled over windowMs.
  virtual std::optional<bool> takeToken(const std::string& key, double burst, double windowMs) {
    (void)key, (void)burst, (void)windowMs;
    return std::nullopt;
  }

  virtual std::int64_t countSightings() = 0;
  virtual std::int64_t countFriends(const std::string& installId) = 0;
  virtual std::int64_t countFeedback(const std::string& installId) = 0;
};

struct SqliteOptions {
  std::string path;
  bool storeRaw = false;
};

std::unique_ptr<Repository> openSqliteRepository(const SqliteOptions& options);
// url: a libpq connection URL (postgres://...).
std::unique_ptr<Repository> openPostgresRepository(const std::string& url, bool storeRaw);

// The announcements of the other instances sharing a PostgreSQL database,
// heard on a connection of its own and handed over on its own thread.
class LiveFeed {
 public:
  virtual ~LiveFeed() = default;  // stops the thread
  virtual bool connected() const = 0;
};

struct LiveFeedHandlers {
  // Another instance's announcement, in commit order.
  std::function<void(const std::string& payload)> announcement;
  // Listening again after a start or a lost connection: whatever was
  // announced meanwhile is not coming, so what changed is read anew.
  // Throwing counts as the connection lost.
  std::function<void()> listening;
};

// origin: this instance, whose own announcements are skipped.
std::unique_ptr<LiveFeed> openPostgresFeed(const std::string& url, const std::string& origin,
                                           LiveFeedHandlers handlers);

bool isPostgresUrl(const std::string& db);
// PostgreSQL for a postgres:// or postgresql:// URL, else SQLite at that path.
std::unique_ptr<Repository> openRepository(const std::string& db, bool storeRaw);

}  // namespace presence
