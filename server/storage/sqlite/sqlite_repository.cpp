// SQLite implementation of the repository: one connection, WAL journal,
// prepared statements cached by their text.
//
// Durability: journal_mode=WAL with synchronous=FULL, so every commit is in
// the WAL on disk (fsync) before the request that made it is answered. WAL
// with synchronous=NORMAL would already survive a killed process (the OS
// keeps the written pages), but not a power cut; an acknowledged record must
// survive both, and one fsync per batch costs little at 200 records a batch.
#include <sqlite3.h>
#include <sys/stat.h>

#include <random>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "storage/repository.hpp"
#include "storage/sql_columns.hpp"

namespace presence {
namespace {

// Thrown for each failed prepare, bind, step and exec in this file, carrying SQLite's message
// behind a prefix naming the failed step.
class SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Owns one prepared statement and fills its parameters in order: each bind takes the next 1-based
// index, so a chain after reset() fills ?1, ?2, ... left to right, matching the placeholders in
// the text.
class Statement {
 public:
  // The statement borrows db and must be destroyed before that connection closes; a prepare error
  // throws before there is anything to finalize.
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
      throw SqliteError(std::string("prepare: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  // Copying is deleted because two copies would finalize the same handle twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Rewinds a running or finished statement and sets every parameter back to NULL, so values from
  // the last use never carry into the next; each use must start here before its first bind.
  Statement& reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    next_ = 1;
    return *this;
  }
  Statement& bind(const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the argument may be a temporary, such as
    // the JSON text built in addFeedback; the explicit length keeps embedded NUL bytes.
    check(sqlite3_bind_text(stmt_, next_++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // Without this overload a string literal would take the bool overload, a standard conversion
  // ranked above the user-defined one to std::string, and be stored as 1.
  Statement& bind(const char* v) { return bind(std::string(v)); }
  Statement& bind(std::int64_t v) {
    check(sqlite3_bind_int64(stmt_, next_++, v));
    return *this;
  }
  // An int argument would be ambiguous among the int64, double and bool overloads; this sends it
  // to int64.
  Statement& bind(int v) { return bind(static_cast<std::int64_t>(v)); }
  // Booleans are stored as 0 or 1, and readCharacter turns them back with != 0.
  Statement& bind(bool v) { return bind(static_cast<std::int64_t>(v ? 1 : 0)); }
  Statement& bind(double v) {
    check(sqlite3_bind_double(stmt_, next_++, v));
    return *this;
  }
  template <typename T>
  Statement& bind(const std::optional<T>& v) {
    // An empty optional still uses up its index by binding NULL, so the positions in a chain stay
    // fixed whichever values are present.
    if (v) return bind(*v);
    check(sqlite3_bind_null(stmt_, next_++));
    return *this;
  }

  // True while a row is available.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any other result, such as busy after the timeout, a constraint violation or an I/O error,
    // throws.
    throw SqliteError(std::string("step: ") + sqlite3_errmsg(db_));
  }
  // Steps to the end and discards any rows; used for writes, whose changed-row counts callers then
  // read with sqlite3_changes.
  void run() {
    while (step()) {
    }
  }

  bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  double real(int col) const { return sqlite3_column_double(stmt_, col); }
  std::string text(int col) const {
    // The text is fetched before its byte count, the order SQLite requires; a NULL column gives a
    // null pointer and so an empty string, and optText is the way to tell NULL apart.
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }
  std::optional<std::string> optText(int col) const {
    if (isNull(col)) return std::nullopt;
    return text(col);
  }
  std::optional<double> optReal(int col) const {
    if (isNull(col)) return std::nullopt;
    return real(col);
  }

 private:
  // Only the bind methods report through here, which is why the prefix says bind.
  void check(int rc) {
    if (rc != SQLITE_OK) throw SqliteError(std::string("bind: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  // Index of the next parameter to bind; reset() sets it back to 1.
  int next_ = 1;
};

// Each entry upgrades the schema by one version; PRAGMA user_version records
// how many have run, so start-up applies only the missing ones.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE characters (
  key TEXT PRIMARY KEY,
  server TEXT NOT NULL,
  character_id TEXT NOT NULL,
  install_id TEXT NOT NULL,
  name TEXT NOT NULL,
  cls TEXT, disc TEXT, faction TEXT,
  area_id TEXT, area_name TEXT,
  x REAL, y REAL, h REAL,
  status TEXT NOT NULL,
  lfrp INTEGER NOT NULL,
  instance INTEGER,
  last_active INTEGER NOT NULL,
  owner_seen INTEGER NOT NULL,
  listed INTEGER NOT NULL
);
CREATE INDEX characters_server ON characters(server, listed, last_active);
CREATE INDEX characters_install ON characters(install_id);

CREATE TABLE positions (
  id INTEGER PRIMARY KEY,
  server TEXT NOT NULL,
  area_id TEXT NOT NULL,
  character_key TEXT NOT NULL,
  install_id TEXT,
  x REAL NOT NULL, y REAL NOT NULL, h REAL NOT NULL,
  at INTEGER NOT NULL,
  historical INTEGER NOT NULL,
  raw TEXT
);
CREATE INDEX positions_area ON positions(server, area_id, at);
CREATE INDEX positions_install ON positions(install_id);

CREATE TABLE ic_hours (
  server TEXT NOT NULL,
  character_key TEXT NOT NULL,
  hour_start INTEGER NOT NULL,
  install_id TEXT,
  PRIMARY KEY (server, character_key, hour_start)
) WITHOUT ROWID;
CREATE INDEX ic_hours_server ON ic_hours(server, hour_start);
CREATE INDEX ic_hours_install ON ic_hours(install_id);

CREATE TABLE sightings (
  id INTEGER PRIMARY KEY,
  server TEXT NOT NULL,
  seen_by TEXT NOT NULL,
  install_id TEXT NOT NULL,
  character_id TEXT NOT NULL,
  character_name TEXT NOT NULL,
  area_id TEXT,
  x REAL NOT NULL, y REAL NOT NULL, h REAL NOT NULL,
  log_ts INTEGER NOT NULL,
  received_at INTEGER NOT NULL,
  raw TEXT
);
CREATE INDEX sightings_received ON sightings(received_at);
CREATE INDEX sightings_install ON sightings(install_id);

CREATE TABLE friends (
  install_id TEXT NOT NULL,
  server TEXT NOT NULL,
  character_id TEXT NOT NULL,
  since INTEGER NOT NULL,
  PRIMARY KEY (install_id, server, character_id)
) WITHOUT ROWID;

CREATE TABLE feedback (
  id INTEGER PRIMARY KEY,
  install_id TEXT NOT NULL,
  app_version TEXT NOT NULL,
  kind TEXT NOT NULL,
  reasons TEXT NOT NULL,
  rating INTEGER,
  comment TEXT,
  at INTEGER NOT NULL
);
CREATE INDEX feedback_install ON feedback(install_id);
)sql",
    // Which installation shared which characters: new installations and
    // characters are counted per address, and conflicts are told only about
    // characters an installation may know of.
    R"sql(
CREATE TABLE installs (
  install_id TEXT PRIMARY KEY,
  first_seen INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE install_characters (
  install_id TEXT NOT NULL,
  character_key TEXT NOT NULL,
  first_seen INTEGER NOT NULL,
  PRIMARY KEY (install_id, character_key)
) WITHOUT ROWID;
CREATE INDEX install_characters_key ON install_characters(character_key);
INSERT OR IGNORE INTO install_characters
  SELECT install_id, key, owner_seen FROM characters;
INSERT OR IGNORE INTO install_characters
  SELECT install_id, character_key, MIN(at) FROM positions WHERE install_id IS NOT NULL
  GROUP BY install_id, character_key;
INSERT OR IGNORE INTO installs
  SELECT install_id, MIN(first_seen) FROM install_characters GROUP BY install_id;
CREATE TABLE health (id INTEGER PRIMARY KEY, at INTEGER NOT NULL);
)sql",
};

// Each thread has its own generator, seeded once from random_device, so calls take no lock. The
// result is "anon:" followed by 16 hex digits, 64 random bits, and is fresh on every call.
std::string anonymousKey() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string out = "anon:";
  for (int i = 0; i < 16; ++i) out += hex[rng() % 16];
  return out;
}

// All state sits on one connection opened with SQLITE_OPEN_NOMUTEX, so an instance must be used by
// one thread at a time; both statement caches belong to the instance and hold statements of its
// connection.
class SqliteRepository final : public Repository {
 public:
  explicit SqliteRepository(const SqliteOptions& options) : path_(options.path), storeRaw_(options.storeRaw) {
    if (sqlite3_open_v2(options.path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      // A failed open may still return a handle, which holds the error text and must be closed; a
      // null handle means SQLite could not allocate one.
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw SqliteError("open " + options.path + ": " + msg);
    }
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    // A lock held by another connection makes calls wait up to 5000 ms before failing as busy.
    exec("PRAGMA busy_timeout=5000");
    migrate();
    struct stat st{};
    // If stat fails, opened_ stays empty and problem() skips its replaced-file check.
    if (::stat(path_.c_str(), &st) == 0) opened_ = {st.st_dev, st.st_ino};
  }
  ~SqliteRepository() override {
    // Every statement is finalized before sqlite3_close, which refuses to close a connection with
    // live statements; hot_ holds raw pointers into cache_, so it is emptied first.
    hot_.clear();
    cache_.clear();
    sqlite3_close(db_);
  }

  void transact(const std::function<void()>& body) override {
    // IMMEDIATE takes the write lock at the start, so any busy wait happens here rather than
    // partway through body. If body throws, its writes are rolled back and the same exception is
    // rethrown. Calls cannot nest, because SQLite rejects BEGIN inside an open transaction.
    exec("BEGIN IMMEDIATE");
    try {
      body();
    } catch (...) {
      exec("ROLLBACK");
      throw;
    }
    exec("COMMIT");
  }

  std::optional<Character> findCharacter(const std::string& key) override {
    static const std::string sql = "SELECT " + kCharacterColumns + " FROM characters WHERE key = ?";
    auto& s = hot(sql);
    s.reset().bind(key);
    if (!s.step()) return std::nullopt;
    auto c = readCharacter(s);
    // Resetting ends the statement so it no longer holds its read open; readCharacter has already
    // copied the row out, since a reset makes the column values invalid.
    s.reset();
    return c;
  }

  void saveCharacter(const Character& c) override {
    // An existing row is updated where it stands. REPLACE would delete it and insert it
    // again under a new rowid, rewriting the key's index and the table's pages as well as
    // the indexes whose columns change: every live record rewrites its character.
    static const std::string sql = "INSERT INTO characters (" + kCharacterColumns +
                                   ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT (key) DO UPDATE SET " +
                                   assignAfterKey(kCharacterColumns, "excluded");
    auto& s = hot(sql);
    // The bind order must follow kCharacterColumns, and empty optional fields are stored as NULL.
    s.reset()
        .bind(c.key).bind(c.server).bind(c.characterId).bind(c.installId).bind(c.name)
        .bind(c.cls).bind(c.disc).bind(c.faction).bind(c.areaId).bind(c.areaName)
        .bind(c.x).bind(c.y).bind(c.h).bind(c.status).bind(c.lfrp).bind(c.instance)
        .bind(c.lastActive).bind(c.ownerSeen).bind(c.listed)
        .run();
  }

  std::vector<Character> listedCharacters(const std::string& server, TimeMs sinceMs) override {
    // The text is built on each call, so this lookup goes through stmt() by full text. Rows come
    // most recently active first and only if active strictly after sinceMs.
    auto& s = stmt("SELECT " + kCharacterColumns +
                   " FROM characters WHERE server = ? AND listed = 1 AND last_active > ?"
                   " ORDER BY last_active DESC");
    s.reset().bind(server).bind(sinceMs);
    return readCharacters(s);
  }

  std::vector<Character> activeCharacters(TimeMs sinceMs) override {
    // Spans every server and leaves out invisible characters, which listedCharacters keeps.
    auto& s = stmt("SELECT " + kCharacterColumns +
                   " FROM characters WHERE listed = 1 AND status != 'invisible' AND last_active > ?");
    s.reset().bind(sinceMs);
    return readCharacters(s);
  }

  void addPositions(const std::vector<Position>& positions) override {
    static const std::string sql =
        "INSERT INTO positions (server, area_id, character_key, install_id, x, y, h, at, historical, raw)"
        " VALUES (?,?,?,?,?,?,?,?,?,?)";
    auto& s = hot(sql);
    // One insert runs per record with no transaction of its own, so making a batch one commit is
    // up to transact().
    for (const auto& p : positions) {
      // With storeRaw_ off, raw is stored as NULL whatever the record carries.
      s.reset()
          .bind(p.server).bind(p.areaId).bind(p.characterKey).bind(p.installId)
          .bind(p.x).bind(p.y).bind(p.h).bind(p.at).bind(p.historical)
          .bind(storeRaw_ ? p.raw : std::nullopt)
          .run();
    }
  }

  void addSightings(const std::vector<StoredSighting>& sightings) override {
    auto& s = stmt(
        "INSERT INTO sightings (server, seen_by, install_id, character_id, character_name, area_id,"
        " x, y, h, log_ts, received_at, raw) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const auto& st : sightings) {
      const auto& g = st.sighting;
      // The same raw rule applies; logTs is cast so that the int64 overload is picked.
      s.reset()
          .bind(g.server).bind(g.seenBy).bind(st.installId).bind(g.characterId)
          .bind(g.characterName).bind(g.areaId).bind(g.x).bind(g.y).bind(g.h)
          .bind(static_cast<std::int64_t>(g.logTs)).bind(st.receivedAt)
          .bind(storeRaw_ ? g.raw : std::nullopt)
          .run();
    }
  }

  void markInCharacter(const std::string& server, const std::string& characterKey,
                       const std::string& installId, TimeMs hourStart) override {
    static const std::string sql =
        "INSERT OR IGNORE INTO ic_hours (server, character_key, hour_start, install_id) VALUES (?,?,?,?)";
    auto& s = hot(sql);
    // The primary key is (server, character_key, hour_start), so a second mark in the same hour is
    // ignored and the first install_id stays.
    s.reset().bind(server).bind(characterKey).bind(hourStart).bind(installId).run();
  }

  HeatRaw heat(const std::string& server, const std::string& areaId, TimeMs sinceMs,
               double cell) override {
    HeatRaw out;
    // Positions of deleted installations keep an anonymous install id (or
    // none, from before there was one): each such person still counts once.
    auto& count = stmt(
        "SELECT COUNT(DISTINCT COALESCE(install_id, character_key)) FROM positions"
        " WHERE server = ? AND area_id = ? AND at >= ?");
    count.reset().bind(server).bind(areaId).bind(sinceMs);
    // An aggregate without GROUP BY yields one row even when nothing matches, with a count of 0.
    if (count.step()) out.players = count.integer(0);
    count.reset();

    // floor() by hand: SQLite builds without the math extension lack it.
    auto& s = stmt(R"sql(
WITH p AS (
  SELECT COALESCE(install_id, character_key) AS k, at / 86400000 AS d,
         CAST(x / ?4 AS INTEGER) - (x < 0 AND CAST(x / ?4 AS INTEGER) != x / ?4) AS cx,
         CAST(y / ?4 AS INTEGER) - (y < 0 AND CAST(y / ?4 AS INTEGER) != y / ?4) AS cz
  FROM positions WHERE server = ?1 AND area_id = ?2 AND at >= ?3)
SELECT cx, cz, COUNT(DISTINCT k), COUNT(DISTINCT d), COUNT(*) FROM p GROUP BY cx, cz ORDER BY cx, cz
)sql");
    // The numbered placeholders ?1 to ?4 take these four binds in order, and cell fills ?4
    // wherever it appears.
    s.reset().bind(server).bind(areaId).bind(sinceMs).bind(cell);
    while (s.step())
      out.cells.push_back({s.integer(0), s.integer(1), s.integer(2), s.integer(3), s.integer(4)});
    return out;
  }

  ActivityRaw activity(const std::string& server, TimeMs sinceMs) override {
    ActivityRaw out;
    auto& summary = stmt(
        "SELECT COUNT(DISTINCT COALESCE(install_id, character_key)), MIN(hour_start) FROM ic_hours"
        " WHERE server = ? AND hour_start >= ?");
    summary.reset().bind(server).bind(sinceMs);
    if (summary.step()) {
      out.players = summary.integer(0);
      // MIN over no rows is NULL, so earliest stays unset for an empty window while players is 0.
      if (!summary.isNull(1)) out.earliest = summary.integer(1);
    }
    summary.reset();
    // Each ic_hours row is one character in one hour, so the count per hour_start is the number of
    // characters marked for that hour.
    auto& s = stmt(
        "SELECT hour_start, COUNT(*) FROM ic_hours WHERE server = ? AND hour_start >= ?"
        " GROUP BY hour_start ORDER BY hour_start");
    s.reset().bind(server).bind(sinceMs);
    while (s.step()) out.hours.push_back({s.integer(0), s.integer(1)});
    return out;
  }

  void setFriend(const FriendChange& change, TimeMs at) override {
    // Any action other than "add" removes. Adding an existing friend keeps its original since, and
    // removing an absent one changes nothing.
    if (change.action == "add") {
      stmt("INSERT OR IGNORE INTO friends (install_id, server, character_id, since) VALUES (?,?,?,?)")
          .reset().bind(change.installId).bind(change.server).bind(change.characterId).bind(at).run();
    } else {
      stmt("DELETE FROM friends WHERE install_id = ? AND server = ? AND character_id = ?")
          .reset().bind(change.installId).bind(change.server).bind(change.characterId).run();
    }
  }

  void addFeedback(const Feedback& f, TimeMs at) override {
    // reasons is stored as the JSON text of the whole list in one column.
    stmt("INSERT INTO feedback (install_id, app_version, kind, reasons, rating, comment, at)"
         " VALUES (?,?,?,?,?,?,?)")
        .reset().bind(f.installId).bind(f.appVersion).bind(f.kind)
        .bind(nlohmann::json(f.reasons).dump()).bind(f.rating).bind(f.comment).bind(at)
        .run();
  }

  DeleteResult deleteInstall(const std::string& installId) override {
    DeleteResult out;
    // The characters are read before anything is deleted, so the caller gets back what was
    // removed.
    auto& list = stmt("SELECT " + kCharacterColumns + " FROM characters WHERE install_id = ?");
    list.reset().bind(installId);
    out.characters = readCharacters(list);

    // Each removed character gets a fresh random key and the installation
    // a fresh random id, so heat and activity counts stay right but no
    // stored position leads back to them.
    const auto anonInstall = anonymousKey();
    auto& anonPositions = stmt(
        "UPDATE positions SET character_key = ?, install_id = ?, raw = NULL"
        " WHERE install_id = ? AND character_key = ?");
    auto& anonHours = stmt(
        "UPDATE ic_hours SET character_key = ?, install_id = ? WHERE install_id = ? AND character_key = ?");
    // All keys are collected before any update, because updating positions and ic_hours while this
    // select still steps over them would change the rows it reads.
    auto& keys = stmt("SELECT DISTINCT character_key FROM positions WHERE install_id = ?"
                      " UNION SELECT DISTINCT character_key FROM ic_hours WHERE install_id = ?");
    keys.reset().bind(installId).bind(installId);
    std::vector<std::string> personKeys;
    while (keys.step()) personKeys.push_back(keys.text(0));
    keys.reset();
    for (const auto& key : personKeys) {
      // A fresh key per character also keeps the ic_hours updates from colliding on its primary
      // key. All of one installation's rows share anonInstall, so COALESCE(install_id, ...) in
      // heat and activity still counts them as one person.
      auto anon = anonymousKey();
      anonPositions.reset().bind(anon).bind(anonInstall).bind(installId).bind(key).run();
      // sqlite3_changes reports the rows the positions update just changed; the ic_hours updates
      // are not counted.
      out.positions += sqlite3_changes(db_);
      anonHours.reset().bind(anon).bind(anonInstall).bind(installId).bind(key).run();
    }
    // These six tables lose the installation's rows outright, while positions and ic_hours keep
    // theirs under the new ids.
    for (const char* sql : {"DELETE FROM characters WHERE install_id = ?",
                            "DELETE FROM installs WHERE install_id = ?",
                            "DELETE FROM install_characters WHERE install_id = ?",
                            "DELETE FROM sightings WHERE install_id = ?",
                            "DELETE FROM friends WHERE install_id = ?",
                            "DELETE FROM feedback WHERE install_id = ?"})
      stmt(sql).reset().bind(installId).run();
    return out;
  }

  std::int64_t purgeSightings(TimeMs receivedBefore) override {
    stmt("DELETE FROM sightings WHERE received_at < ?").reset().bind(receivedBefore).run();
    // Read right after the DELETE, this is the number of rows it removed.
    return sqlite3_changes(db_);
  }

  bool knownInstall(const std::string& installId) override {
    static const std::string sql = "SELECT 1 FROM installs WHERE install_id = ?";
    return exists(hot(sql), installId);
  }

  bool knownCharacter(const std::string& key) override {
    // A key is known if any installation shared it or any character row has it; the first row
    // found answers, so UNION ALL skips the deduplication UNION would do.
    static const std::string sql =
        "SELECT 1 FROM install_characters WHERE character_key = ? UNION ALL SELECT 1 FROM characters WHERE key = ?";
    auto& s = hot(sql);
    s.reset().bind(key).bind(key);
    bool found = s.step();
    s.reset();
    return found;
  }

  bool hasShared(const std::string& installId, const std::string& key) override {
    static const std::string sql = "SELECT 1 FROM install_characters WHERE install_id = ? AND character_key = ?";
    auto& s = hot(sql);
    s.reset().bind(installId).bind(key);
    bool found = s.step();
    s.reset();
    return found;
  }

  void recordShares(const std::string& installId, const std::vector<std::string>& keys, TimeMs at) override {
    static const std::string install = "INSERT OR IGNORE INTO installs (install_id, first_seen) VALUES (?,?)";
    static const std::string share =
        "INSERT OR IGNORE INTO install_characters (install_id, character_key, first_seen) VALUES (?,?,?)";
    // The installation is recorded before its shares; for an installation or pair already present,
    // INSERT OR IGNORE keeps the earlier first_seen.
    hot(install).reset().bind(installId).bind(at).run();
    auto& s = hot(share);
    for (const auto& key : keys) s.reset().bind(installId).bind(key).bind(at).run();
  }

  InstallHoldings holdings(const std::string& installId) override {
    InstallHoldings out;
    std::map<std::string, CharacterHoldings> byKey;
    // Entries are keyed "server:id" and created on first mention, so each character appears once
    // with whichever parts the queries below find; std::map returns them sorted by that text.
    auto entry = [&](const std::string& server, const std::string& id) -> CharacterHoldings& {
      auto& h = byKey[server + ":" + id];
      h.server = server;
      h.characterId = id;
      return h;
    };
    auto& owned = stmt("SELECT server, character_id, name, status FROM characters WHERE install_id = ?");
    owned.reset().bind(installId);
    while (owned.step()) {
      auto& h = entry(owned.text(0), owned.text(1));
      h.name = owned.text(2);
      h.status = owned.text(3);
    }
    auto& shared = stmt(
        "SELECT c.server, c.character_id FROM install_characters s JOIN characters c ON c.key = s.character_key"
        " WHERE s.install_id = ?");
    shared.reset().bind(installId);
    while (shared.step()) entry(shared.text(0), shared.text(1));
    auto& positions = stmt(
        "SELECT server, character_key, COUNT(*), MIN(at), MAX(at) FROM positions WHERE install_id = ?"
        " GROUP BY server, character_key");
    positions.reset().bind(installId);
    while (positions.step()) {
      auto key = positions.text(1);
      // The id is what follows the key's first colon; a key without a colon is used whole.
      auto colon = key.find(':');
      auto& h = entry(positions.text(0), colon == std::string::npos ? key : key.substr(colon + 1));
      h.positions = {positions.integer(2), positions.integer(3), positions.integer(4)};
    }
    auto& sightings = stmt(
        "SELECT server, seen_by, COUNT(*), MIN(log_ts), MAX(log_ts) FROM sightings WHERE install_id = ?"
        " GROUP BY server, seen_by");
    sightings.reset().bind(installId);
    while (sightings.step()) {
      // Sightings are grouped by seen_by, which is taken as the character id within the server.
      auto& h = entry(sightings.text(0), sightings.text(1));
      h.sightings = {sightings.integer(2), sightings.integer(3), sightings.integer(4)};
    }
    for (auto& [key, h] : byKey) out.characters.push_back(std::move(h));
    auto& friends = stmt("SELECT server, character_id, since FROM friends WHERE install_id = ? ORDER BY since");
    friends.reset().bind(installId);
    while (friends.step()) out.friends.push_back({friends.text(0), friends.text(1), friends.integer(2)});
    return out;
  }

  void probeRead() override {
    // Reads at most one row, so the probe costs little at any table size and fails only by
    // throwing.
    auto& s = stmt("SELECT COUNT(*) FROM (SELECT 1 FROM characters LIMIT 1)");
    s.reset();
    s.step();
    s.reset();
  }

  void probeWrite(TimeMs at) override {
    // A full write transaction that overwrites the single row with id 1, so health never grows.
    transact([&] { stmt("INSERT OR REPLACE INTO health (id, at) VALUES (1, ?)").reset().bind(at).run(); });
  }

  // The file this connection writes to must still be the one at the path:
  // a removed or replaced file would take every later write with it.
  std::string problem() override {
    // sqlite3_db_readonly returns 1 only for a read-only main database; 0 and -1 fall through.
    if (sqlite3_db_readonly(db_, "main") == 1) return "database " + path_ + " is read-only";
    struct stat st{};
    if (::stat(path_.c_str(), &st) != 0) return "database file " + path_ + " is missing";
    if (opened_ && (st.st_dev != opened_->first || st.st_ino != opened_->second))
      return "database file " + path_ + " was replaced";
    // An empty string means nothing was found wrong.
    return {};
  }

  std::int64_t countSightings() override { return scalar("SELECT COUNT(*) FROM sightings", {}); }
  std::int64_t countFriends(const std::string& installId) override {
    return scalar("SELECT COUNT(*) FROM friends WHERE install_id = ?", installId);
  }
  std::int64_t countFeedback(const std::string& installId) override {
    return scalar("SELECT COUNT(*) FROM feedback WHERE install_id = ?", installId);
  }

 private:
  // This order fixes the column indexes readCharacter reads and the bind order in saveCharacter.
  inline static const std::string kCharacterColumns =
      "key, server, character_id, install_id, name, cls, disc, faction, area_id, area_name,"
      " x, y, h, status, lfrp, instance, last_active, owner_seen, listed";

  static Character readCharacter(const Statement& s) {
    Character c;
    c.key = s.text(0);
    c.server = s.text(1);
    c.characterId = s.text(2);
    c.installId = s.text(3);
    c.name = s.text(4);
    c.cls = s.optText(5);
    c.disc = s.optText(6);
    c.faction = s.optText(7);
    c.areaId = s.optText(8);
    c.areaName = s.optText(9);
    c.x = s.optReal(10);
    c.y = s.optReal(11);
    c.h = s.optReal(12);
    c.status = s.text(13);
    c.lfrp = s.integer(14) != 0;
    if (!s.isNull(15)) c.instance = static_cast<int>(s.integer(15));
    c.lastActive = s.integer(16);
    c.ownerSeen = s.integer(17);
    c.listed = s.integer(18) != 0;
    return c;
  }

  static std::vector<Character> readCharacters(Statement& s) {
    std::vector<Character> out;
    while (s.step()) out.push_back(readCharacter(s));
    return out;
  }

  bool exists(Statement& s, const std::string& arg) {
    // Expects a statement with exactly one parameter, and resets after the first step so a found
    // row does not keep the read open.
    s.reset().bind(arg);
    bool found = s.step();
    s.reset();
    return found;
  }

  std::int64_t scalar(const std::string& sql, std::optional<std::string> arg) {
    auto& s = stmt(sql);
    s.reset();
    if (arg) s.bind(*arg);
    // No row gives 0; arg, when given, fills the single parameter, and countSightings passes none.
    std::int64_t v = s.step() ? s.integer(0) : 0;
    s.reset();
    return v;
  }

  // For statements run per record: looked up by the address of a static
  // string, so a lookup neither builds nor hashes the text.
  Statement& hot(const std::string& staticSql) {
    // The string must outlive this object, which is why callers pass function-local statics. The
    // Statement is owned by cache_ and keeps its address as the map grows, because the map holds
    // unique_ptrs.
    auto it = hot_.find(&staticSql);
    if (it == hot_.end()) it = hot_.emplace(&staticSql, &stmt(staticSql)).first;
    return *it->second;
  }

  Statement& stmt(const std::string& sql) {
    auto it = cache_.find(sql);
    // The same text always returns the same Statement, so a method must finish one use of a text
    // before starting another with it.
    if (it == cache_.end()) it = cache_.emplace(sql, std::make_unique<Statement>(db_, sql)).first;
    return *it->second;
  }

  void exec(const char* sql) {
    char* err = nullptr;
    // sqlite3_exec runs every statement in the text, which lets a migration run as one call; the
    // message is freed with sqlite3_free and prefixed with the first 40 characters of the SQL.
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown error";
      sqlite3_free(err);
      throw SqliteError(std::string(sql).substr(0, 40) + ": " + msg);
    }
  }

  void migrate() {
    auto version = scalar("PRAGMA user_version", {});
    const auto total = static_cast<std::int64_t>(std::size(kMigrations));
    // Each pending step commits together with its user_version bump, so a failure leaves the
    // version at the last step fully applied. A database at version 1 runs only the second entry,
    // and a new file at 0 runs both.
    for (auto v = version; v < total; ++v) {
      transact([&] {
        exec(kMigrations[v]);
        exec(("PRAGMA user_version=" + std::to_string(v + 1)).c_str());
      });
    }
  }

  sqlite3* db_ = nullptr;
  std::string path_;
  // Device and inode of the file at open, compared by problem() to spot a replaced file.
  std::optional<std::pair<dev_t, ino_t>> opened_;
  bool storeRaw_;
  std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
  // Keyed by the address of a static SQL string, pointing at statements owned by cache_.
  std::unordered_map<const std::string*, Statement*> hot_;
};

}  // namespace

// Open or migration failures propagate from here as SqliteError.
std::unique_ptr<Repository> openSqliteRepository(const SqliteOptions& options) {
  return std::make_unique<SqliteRepository>(options);
}

}  // namespace presence
