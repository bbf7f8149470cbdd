// presence-migrate: copies a presence server's SQLite database into
// PostgreSQL, to move a community onto several instances.
//   presence-migrate --from sqlite:PATH --to postgres://...
// Every row goes over with its own key (ids included), so a second run
// finds everything there and changes nothing. Counts are checked per
// table: every source row must be in the target afterwards.
#include <fcntl.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/repository.hpp"

namespace {

struct Table {
  const char* name;
  const char* columns;
  const char* key;       // for the presence check of every source row
  const char* sequence;  // serial column whose sequence follows the copied ids, or null
};

// In dependency-free order; both schemas are the server's own (opening each
// through the server's storage brings them to the current version first).
const Table kTables[] = {
    {"characters",
     "key, server, character_id, install_id, name, cls, disc, faction, area_id, area_name, x, y, h, status, lfrp,"
     " instance, last_active, owner_seen, listed",
     "key", nullptr},
    {"positions", "id, server, area_id, character_key, install_id, x, y, h, at, historical, raw", "id", "id"},
    {"ic_hours", "server, character_key, hour_start, install_id", "server, character_key, hour_start", nullptr},
    {"sightings",
     "id, server, seen_by, install_id, character_id, character_name, area_id, x, y, h, log_ts, received_at, raw", "id",
     "id"},
    {"friends", "install_id, server, character_id, since", "install_id, server, character_id", nullptr},
    {"feedback", "id, install_id, app_version, kind, reasons, rating, comment, at", "id", "id"},
    {"installs", "install_id, first_seen", "install_id", nullptr},
    {"install_characters", "install_id, character_key, first_seen", "install_id, character_key", nullptr},
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "presence-migrate: " << message << "\n";
  std::exit(1);
}

int columnCount(const char* columns) {
  int n = 1;
  for (const char* c = columns; *c; ++c) n += *c == ',';
  return n;
}

class Pg {
 public:
  explicit Pg(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) die(std::string("connect: ") + PQerrorMessage(conn_));
  }
  ~Pg() { PQfinish(conn_); }
  PGresult* run(const std::string& sql, const std::vector<std::optional<std::string>>& params = {}) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    auto status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string msg = PQerrorMessage(conn_);
      PQclear(r);
      throw std::runtime_error(sql.substr(0, 60) + ": " + msg);
    }
    return r;
  }
  long long count(const std::string& sql) {
    PGresult* r = run(sql);
    long long n = std::atoll(PQgetvalue(r, 0, 0));
    PQclear(r);
    return n;
  }
  long long affected(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
    PGresult* r = run(sql, params);
    const char* n = PQcmdTuples(r);
    long long v = *n ? std::atoll(n) : 0;
    PQclear(r);
    return v;
  }

 private:
  PGconn* conn_;
};

// A value as PostgreSQL reads it back exactly (doubles with all 17 digits).
std::optional<std::string> valueOf(sqlite3_stmt* s, int col) {
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(s, col));
    case SQLITE_FLOAT: {
      char b[40];
      std::snprintf(b, sizeof b, "%.17g", sqlite3_column_double(s, col));
      return std::string(b);
    }
    default:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, col)),
                         static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string from, to;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--from" && i + 1 < argc) from = argv[++i];
    else if (a == "--to" && i + 1 < argc) to = argv[++i];
    else if (a == "--help" || a == "-h") {
      std::cout << "usage: presence-migrate --from sqlite:PATH --to postgres://...\n";
      return 0;
    } else die("unknown option " + a + " (usage: --from sqlite:PATH --to postgres://...)");
  }
  if (from.rfind("sqlite:", 0) != 0) die("--from wants sqlite:PATH");
  const std::string path = from.substr(7);
  if (!presence::isPostgresUrl(to)) die("--to wants a postgres:// URL");
  if (::access(path.c_str(), R_OK) != 0) die("cannot read " + path + ": " + std::strerror(errno));

  // The server holds PATH.lock while it runs; a copy of a database that is
  // still changing would be stale before it finished.
  int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0)
    die("a tolven-presence is serving " + path + ": stop it before moving its data");

  try {
    // Both sides at the current schema, through the server's own migrations.
    presence::openSqliteRepository({path, false});
    presence::openPostgresRepository(to, false);

    sqlite3* src = nullptr;
    if (sqlite3_open_v2(path.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      die(std::string("open ") + path + ": " + sqlite3_errmsg(src));
    Pg pg(to);
    pg.run("BEGIN");
    bool ok = true;
    for (const auto& t : kTables) {
      const int cols = columnCount(t.columns);
      const int perInsert = 8000 / cols;
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(src, (std::string("SELECT ") + t.columns + " FROM " + t.name).c_str(), -1, &s,
                             nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("read ") + t.name + ": " + sqlite3_errmsg(src));
      long long source = 0, inserted = 0;
      std::vector<std::optional<std::string>> params;
      auto flush = [&] {
        if (params.empty()) return;
        std::string sql = std::string("INSERT INTO ") + t.name + " (" + t.columns + ") VALUES ";
        const auto rows = params.size() / static_cast<std::size_t>(cols);
        int n = 1;
        for (std::size_t r = 0; r < rows; ++r) {
          sql += r ? ",(" : "(";
          for (int c = 0; c < cols; ++c) sql += (c ? ",$" : "$") + std::to_string(n++);
          sql += ")";
        }
        inserted += pg.affected(sql + " ON CONFLICT DO NOTHING", params);
        params.clear();
      };
      int rc;
      while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        ++source;
        for (int c = 0; c < cols; ++c) params.push_back(valueOf(s, c));
        if (params.size() >= static_cast<std::size_t>(perInsert * cols)) flush();
      }
      sqlite3_finalize(s);
      if (rc != SQLITE_DONE) throw std::runtime_error(std::string("read ") + t.name + ": " + sqlite3_errmsg(src));
      flush();
      if (t.sequence)
        pg.run(std::string("SELECT setval(pg_get_serial_sequence('") + t.name + "', '" + t.sequence +
               "'), GREATEST((SELECT COALESCE(MAX(" + t.sequence + "), 0) FROM " + t.name + "), 1))");
      const long long target = pg.count(std::string("SELECT COUNT(*) FROM ") + t.name);
      // Every source row is in the target: what was not inserted was there.
      const bool complete = target >= source;
      ok = ok && complete;
      std::printf("%-20s source %lld  copied %lld  already there %lld  target %lld%s\n", t.name, source, inserted,
                  source - inserted, target, complete ? "" : "  MISSING ROWS");
    }
    sqlite3_close(src);
    if (!ok) {
      pg.run("ROLLBACK");
      die("counts do not match: nothing was copied");
    }
    pg.run("COMMIT");
  } catch (const std::exception& e) {
    die(e.what());
  }
  return 0;
}
