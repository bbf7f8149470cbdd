#include <stdexcept>

#include "storage/repository.hpp"

namespace presence {

bool isPostgresUrl(const std::string& db) {
  return db.rfind("postgres://", 0) == 0 || db.rfind("postgresql://", 0) == 0;
}

#ifndef TOLVEN_HAVE_POSTGRES
std::unique_ptr<Repository> openPostgresRepository(const std::string&, bool) {
  throw std::runtime_error("this build has no PostgreSQL support (libpq was not found)");
}
std::unique_ptr<LiveFeed> openPostgresFeed(const std::string&, const std::string&, LiveFeedHandlers) {
  throw std::runtime_error("this build has no PostgreSQL support (libpq was not found)");
}
#endif

std::unique_ptr<Repository> openRepository(const std::string& db, bool storeRaw) {
  if (isPostgresUrl(db)) return openPostgresRepository(db, storeRaw);
  return openSqliteRepository({db, storeRaw});
}

}  // namespace presence
