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

bool isPostgresUrl(const std::string& db);
// PostgreSQL for a postgres:// or postgresql:// URL, else SQLite at that path.
std::unique_ptr<Repository> openRepository(const std::string& db, bool storeRaw);

}  // namespace presence
