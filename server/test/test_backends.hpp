#pragma once
// Storage backends under test. SQLite always; PostgreSQL when
// TOLVEN_TEST_POSTGRES_URL names a server to use (each store gets a schema
// of its own there, dropped afterwards).
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#ifdef TOLVEN_HAVE_POSTGRES
#include <libpq-fe.h>
#endif

#include "storage/repository.hpp"
#include "test/test_support.hpp"

namespace presence::testing {

class TestStore {
 public:
  virtual ~TestStore() = default;
  // A new connection to the same data, as after a restart.
  virtual std::unique_ptr<Repository> open() = 0;
};

class SqliteStore : public TestStore {
 public:
  explicit SqliteStore(bool storeRaw) : path_(dir_.file("p.db")), storeRaw_(storeRaw) {}
  std::unique_ptr<Repository> open() override { return openSqliteRepository({path_, storeRaw_}); }
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
  bool storeRaw_;
};

#ifdef TOLVEN_HAVE_POSTGRES
class PostgresStore : public TestStore {
 public:
  PostgresStore(std::string base, bool storeRaw) : base_(std::move(base)), storeRaw_(storeRaw) {
    std::random_device rd;
    schema_ = "tolven_test_" + std::to_string(rd()) + std::to_string(rd());
    admin("CREATE SCHEMA " + schema_);
  }
  ~PostgresStore() override { admin("DROP SCHEMA " + schema_ + " CASCADE"); }
  std::unique_ptr<Repository> open() override {
    auto sep = base_.find('?') == std::string::npos ? "?" : "&";
    return openPostgresRepository(base_ + sep + "options=-csearch_path%3D" + schema_, storeRaw_);
  }

 private:
  void admin(const std::string& sql) {
    PGconn* c = PQconnectdb(base_.c_str());
    PQclear(PQexec(c, ("SET client_min_messages TO warning; " + sql).c_str()));
    PQfinish(c);
  }
  std::string base_;
  std::string schema_;
  bool storeRaw_;
};
#endif

// Null when the backend is not available here; tests then skip.
inline std::unique_ptr<TestStore> makeStore(const std::string& backend, bool storeRaw = false) {
  if (backend == "sqlite") return std::make_unique<SqliteStore>(storeRaw);
#ifdef TOLVEN_HAVE_POSTGRES
  if (const char* url = std::getenv("TOLVEN_TEST_POSTGRES_URL"); backend == "postgres" && url && *url)
    return std::make_unique<PostgresStore>(url, storeRaw);
#endif
  return nullptr;
}

}  // namespace presence::testing
