// PostgreSQL implementation of the repository (libpq, one connection).
// Same schema and rules as the SQLite one; chosen with --db postgres://...
// Commits are durable when COMMIT returns (synchronous_commit stays on).
#include <endian.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <chrono>
#include <map>
#include <unordered_map>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "src/packed_text.hpp"
#include "storage/repository.hpp"
#include "storage/sql_columns.hpp"

namespace presence {
namespace {

// An error from the database or from libpq; sqlstate is the server's five-character SQLSTATE code,
// and stays empty for failures raised on the client side, such as a failed connect or pipeline
// send.
class PgError : public std::runtime_error {
 public:
  explicit PgError(const std::string& what, std::string sqlstate = {})
      : std::runtime_error(what), sqlstate(std::move(sqlstate)) {}
  std::string sqlstate;
};

// Another instance's transaction held the other lock; running the
// transaction again is safe.
bool retryable(const PgError& e) { return e.sqlstate == "40P01" || e.sqlstate == "40001"; }

using Param = std::optional<std::string>;

// Text-form parameters: integers are sent as their decimal digits.
std::string num(std::int64_t v) { return std::to_string(v); }
// %.17g keeps 17 significant digits, which is enough for any double to read back exactly; for
// example, 0.1 is sent as 0.10000000000000001.
std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}
// An absent int becomes an empty Param, which Wire sends as SQL NULL.
Param opt(const std::optional<int>& v) { return v ? Param(num(static_cast<std::int64_t>(*v))) : std::nullopt; }

// Owns one PGresult and clears it on destruction. It is move-only, so each result is cleared once;
// a moved-from Result holds null, which PQclear ignores.
class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }

  int rows() const { return PQntuples(r_); }
  // PQcmdTuples gives the row count of an INSERT, UPDATE or DELETE as text, or an empty string for
  // commands without one; the empty string reads as 0.
  std::int64_t affected() const {
    const char* n = PQcmdTuples(r_);
    return *n ? std::stoll(n) : 0;
  }
  const PGresult* get() const { return r_; }
  bool isNull(int row, int col) const { return PQgetisnull(r_, row, col); }
  std::string text(int row, int col) const { return PQgetvalue(r_, row, col); }
  std::optional<std::string> optText(int row, int col) const {
    if (isNull(row, col)) return std::nullopt;
    return text(row, col);
  }
  // NULL reads as 0, so callers that must tell NULL apart, such as activity's MIN, check isNull
  // first.
  std::int64_t integer(int row, int col) const { return isNull(row, col) ? 0 : std::stoll(text(row, col)); }
  // Has no NULL check; nullable columns go through optReal.
  double real(int row, int col) const { return std::stod(text(row, col)); }
  std::optional<double> optReal(int row, int col) const {
    if (isNull(row, col)) return std::nullopt;
    return real(row, col);
  }

 private:
  PGresult* r_;
};

// Schema steps applied in order by migrate: entry v becomes schema version v + 1 once it has run.
// A database runs each entry at most once, so an edit to an entry that has already run never
// reaches an existing database.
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
  x DOUBLE PRECISION, y DOUBLE PRECISION, h DOUBLE PRECISION,
  status TEXT NOT NULL,
  lfrp SMALLINT NOT NULL,
  instance SMALLINT,
  last_active BIGINT NOT NULL,
  owner_seen BIGINT NOT NULL,
  listed SMALLINT NOT NULL
);
CREATE INDEX characters_server ON characters(server, listed, last_active);
CREATE INDEX characters_install ON characters(install_id);

CREATE TABLE positions (
  id BIGSERIAL PRIMARY KEY,
  server TEXT NOT NULL,
  area_id TEXT NOT NULL,
  character_key TEXT NOT NULL,
  install_id TEXT,
  x DOUBLE PRECISION NOT NULL, y DOUBLE PRECISION NOT NULL, h DOUBLE PRECISION NOT NULL,
  at BIGINT NOT NULL,
  historical SMALLINT NOT NULL,
  raw TEXT
);
CREATE INDEX positions_area ON positions(server, area_id, at);
CREATE INDEX positions_install ON positions(install_id);

CREATE TABLE ic_hours (
  server TEXT NOT NULL,
  character_key TEXT NOT NULL,
  hour_start BIGINT NOT NULL,
  install_id TEXT,
  PRIMARY KEY (server, character_key, hour_start)
);
CREATE INDEX ic_hours_server ON ic_hours(server, hour_start);
CREATE INDEX ic_hours_install ON ic_hours(install_id);

CREATE TABLE sightings (
  id BIGSERIAL PRIMARY KEY,
  server TEXT NOT NULL,
  seen_by TEXT NOT NULL,
  install_id TEXT NOT NULL,
  character_id TEXT NOT NULL,
  character_name TEXT NOT NULL,
  area_id TEXT,
  x DOUBLE PRECISION NOT NULL, y DOUBLE PRECISION NOT NULL, h DOUBLE PRECISION NOT NULL,
  log_ts BIGINT NOT NULL,
  received_at BIGINT NOT NULL,
  raw TEXT
);
CREATE INDEX sightings_received ON sightings(received_at);
CREATE INDEX sightings_install ON sightings(install_id);

CREATE TABLE friends (
  install_id TEXT NOT NULL,
  server TEXT NOT NULL,
  character_id TEXT NOT NULL,
  since BIGINT NOT NULL,
  PRIMARY KEY (install_id, server, character_id)
);

CREATE TABLE feedback (
  id BIGSERIAL PRIMARY KEY,
  install_id TEXT NOT NULL,
  app_version TEXT NOT NULL,
  kind TEXT NOT NULL,
  reasons TEXT NOT NULL,
  rating SMALLINT,
  comment TEXT,
  at BIGINT NOT NULL
);
CREATE INDEX feedback_install ON feedback(install_id);
)sql",
    // Which installation shared which characters: new installations and
    // characters are counted per address, and conflicts are told only about
    // characters an installation may know of.
    R"sql(
CREATE TABLE installs (
  install_id TEXT PRIMARY KEY,
  first_seen BIGINT NOT NULL
);
CREATE TABLE install_characters (
  install_id TEXT NOT NULL,
  character_key TEXT NOT NULL,
  first_seen BIGINT NOT NULL,
  PRIMARY KEY (install_id, character_key)
);
CREATE INDEX install_characters_key ON install_characters(character_key);
INSERT INTO install_characters SELECT install_id, key, owner_seen FROM characters ON CONFLICT DO NOTHING;
INSERT INTO install_characters
  SELECT install_id, character_key, MIN(at) FROM positions WHERE install_id IS NOT NULL
  GROUP BY install_id, character_key ON CONFLICT DO NOTHING;
INSERT INTO installs SELECT install_id, MIN(first_seen) FROM install_characters GROUP BY install_id
  ON CONFLICT DO NOTHING;
CREATE TABLE health (id INTEGER PRIMARY KEY, at BIGINT NOT NULL);
)sql",
    // Several instances on one database: live changes ordered per character
    // and announced to every instance; limits every instance counts together.
    R"sql(
ALTER TABLE characters ADD COLUMN live_seq BIGINT NOT NULL DEFAULT 0;
-- Every live record rewrites its character: with no index on the columns a
-- record changes and room left in each page, the rewrite touches no index.
DROP INDEX characters_server;
CREATE INDEX characters_server ON characters(server, listed);
ALTER TABLE characters SET (fillfactor = 70);
CREATE SEQUENCE live_seq;
-- Not logged: read within moments, and a crash only makes the instances
-- read the live set anew.
CREATE UNLOGGED TABLE live_events (
  id BIGSERIAL PRIMARY KEY,
  at BIGINT NOT NULL,
  payload TEXT NOT NULL
);
-- Read once by each instance within moments: not worth compressing.
ALTER TABLE live_events ALTER COLUMN payload SET STORAGE EXTERNAL;
CREATE INDEX live_events_at ON live_events(at);
CREATE TABLE address_quota (
  day BIGINT NOT NULL,
  address TEXT NOT NULL,
  installs BIGINT NOT NULL,
  characters BIGINT NOT NULL,
  PRIMARY KEY (day, address)
);
-- Lost on a crash, which only refills everyone's buckets.
CREATE UNLOGGED TABLE rate_buckets (
  key TEXT PRIMARY KEY,
  tokens DOUBLE PRECISION NOT NULL,
  at DOUBLE PRECISION NOT NULL
);
)sql",
};

// NOTIFY refuses payloads of 8000 bytes or more. A bigger announcement is
// sent packed ("~" and packText's text: a batch of 200 characters packs into
// about 4 KB); one still too big goes through live_events and only its id
// is sent. Storing and reading back a row costs the database many times
// what packing costs the instances.
constexpr std::size_t kMaxNotifyBytes = 7900;

// Array parameters, one per column, in PostgreSQL's binary form of a
// one-dimensional array: the database copies each element as it stands
// instead of parsing quoted text and decimal numbers, which was a tenth of
// its work on a batch of pings.
enum class Elem : std::uint32_t { Int8 = 20, Int2 = 21, Text = 25, Float8 = 701 };  // element type oids

// Builds one binary array value per column. Each column starts with a 20-byte header placeholder,
// followed by each element as a 4-byte big-endian length and its bytes, or length -1 for NULL.
// take fills in the header once the element count and NULL flag are known. Every column needs one
// value per row so that unnest lines the arrays up row by row.
class ArrayParams {
 public:
  // The 16 bytes per row are only a size hint for reserve; resize leaves the header placeholder
  // that take overwrites.
  ArrayParams(std::initializer_list<Elem> types, std::size_t rows) {
    for (auto type : types) {
      Column c;
      c.type = type;
      c.bytes.reserve(kHeader + rows * 16);
      c.bytes.resize(kHeader);
      columns_.push_back(std::move(c));
    }
  }
  // start throws logic_error if the column was declared with another element type.
  ArrayParams& text(std::size_t col, std::string_view v) {
    auto& c = start(col, Elem::Text);
    put32(c.bytes, static_cast<std::uint32_t>(v.size()));
    c.bytes.append(v);
    return *this;
  }
  ArrayParams& text(std::size_t col, const std::string& v) { return text(col, std::string_view(v)); }
  ArrayParams& text(std::size_t col, const std::optional<std::string>& v) {
    if (!v) return null(col);
    return text(col, std::string_view(*v));
  }
  // The column's declared type picks the encoding. Float8 columns convert, Int2 columns are
  // range-checked, and anything else goes through start as Int8, which throws on a Text column.
  // For example, lfrp = 1 in an Int2 column appends 00 00 00 02 00 01.
  ArrayParams& number(std::size_t col, std::int64_t v) {
    auto& c = columns_.at(col);
    if (c.type == Elem::Float8) return number(col, static_cast<double>(v));
    if (c.type == Elem::Int2) {
      // The text form would be refused by the database for the same value.
      if (v < INT16_MIN || v > INT16_MAX) throw PgError("smallint out of range: " + std::to_string(v), "22003");
      start(col, Elem::Int2);
      put32(c.bytes, 2);
      put16(c.bytes, static_cast<std::uint16_t>(v));
      return *this;
    }
    start(col, Elem::Int8);
    put32(c.bytes, 8);
    put64(c.bytes, static_cast<std::uint64_t>(v));
    return *this;
  }
  // NaN is no number: it goes in as NULL, as SQLite stores it (a column
  // that needs a number refuses it).
  ArrayParams& number(std::size_t col, double v) {
    if (std::isnan(v)) return null(col);
    auto& c = start(col, Elem::Float8);
    // float8's binary form is the IEEE 754 bit pattern in big-endian order, so the bits are copied
    // out and byte-swapped like an integer.
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put32(c.bytes, 8);
    put64(c.bytes, bits);
    return *this;
  }
  // An empty optional becomes NULL; a set one picks the overload for T. For example, an
  // optional<int> instance goes through the private int overload to the int64 path, where an Int2
  // column range-checks it.
  template <typename T>
  ArrayParams& number(std::size_t col, const std::optional<T>& v) {
    return v ? number(col, *v) : null(col);
  }
  // Header fields in order: dimension count, has-NULL flag, element type oid, element count and
  // lower bound. The bytes are moved out, so take is called once per ArrayParams.
  std::vector<Param> take() {
    std::vector<Param> out;
    for (auto& c : columns_) {
      std::string head;
      put32(head, 1);  // dimensions
      put32(head, c.hasNull ? 1 : 0);
      put32(head, static_cast<std::uint32_t>(c.type));
      put32(head, static_cast<std::uint32_t>(c.count));
      put32(head, 1);  // lower bound
      // head is exactly five 4-byte fields, so it replaces the 20-byte placeholder without
      // shifting the elements.
      c.bytes.replace(0, kHeader, head);
      out.emplace_back(std::move(c.bytes));
    }
    return out;
  }

 private:
  static constexpr std::size_t kHeader = 20;
  struct Column {
    Elem type = Elem::Text;
    std::string bytes;
    std::size_t count = 0;
    bool hasNull = false;
  };
  ArrayParams& number(std::size_t col, int v) { return number(col, static_cast<std::int64_t>(v)); }
  // Counts the element without start's type check, so any column can take NULL.
  ArrayParams& null(std::size_t col) {
    auto& c = columns_.at(col);
    ++c.count;
    c.hasNull = true;
    put32(c.bytes, 0xffffffffu);  // length -1
    return *this;
  }
  // Every non-NULL element passes through here, which keeps count equal to the number of values
  // appended.
  Column& start(std::size_t col, Elem type) {
    auto& c = columns_.at(col);
    if (c.type != type) throw std::logic_error("array parameter " + std::to_string(col + 1) + " has another type");
    ++c.count;
    return c;
  }
  // PostgreSQL's binary wire format is big-endian, whatever the host order.
  static void put16(std::string& out, std::uint16_t v) {
    v = htobe16(v);
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  static void put32(std::string& out, std::uint32_t v) {
    v = htobe32(v);
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  static void put64(std::string& out, std::uint64_t v) {
    v = htobe64(v);
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  std::vector<Column> columns_;
};

// The column order that readCharacter's indices 0 to 19, saveCharacters' ArrayParams types and its
// unnest casts all follow; a change here needs the same change in all three.
const std::string kCharacterColumns =
    "key, server, character_id, install_id, name, cls, disc, faction, area_id, area_name,"
    " x, y, h, status, lfrp, instance, last_active, owner_seen, listed, live_seq";

// The repository on a single libpq connection. Within transact, writes whose answers nobody reads
// wait in pending_ and go out with the next read or the COMMIT in one pipeline. Every statement is
// prepared once per connection and looked up by its text in prepared_. A dropped connection is
// reset on next use, which also forgets the prepared statements.
class PostgresRepository final : public Repository {
 public:
  // Connects, then runs migrate, so a constructed repository always has the current schema; a
  // failed connection or migration throws PgError.
  explicit PostgresRepository(const std::string& url, bool storeRaw) : storeRaw_(storeRaw) {
    conn_ = PQconnectdb(url.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = PQerrorMessage(conn_);
      PQfinish(conn_);
      throw PgError("connect: " + msg);
    }
    // Notices below warning level are not sent to the client, for example the NOTICE that CREATE
    // TABLE IF NOT EXISTS raises for a table that already exists.
    exec("SET client_min_messages TO warning");
    migrate();
  }
  ~PostgresRepository() override { PQfinish(conn_); }

  // Reads libpq's last known status only; no round trip.
  bool reachable() override { return PQstatus(conn_) == CONNECTION_OK; }

  // A database that restarted or dropped the connection is reconnected on
  // the next use. BEGIN goes with the transaction's first statement. The
  // body runs again on a new connection when the old one turned out dead
  // before COMMIT was sent, or when the database asks for a retry.
  void transact(const std::function<void()>& body) override {
    // Each attempt starts from a clean state: the connection is reset if it was lost, no number is
    // reserved, and BEGIN is queued rather than sent.
    for (int attempt = 1;; ++attempt) {
      reconnectIfLost();
      inTransaction_ = true;
      reservedSeq_.reset();
      bool committing = false;
      pending_.push_back({"BEGIN", {}, nullptr});
      try {
        body();
        committing = true;
        // COMMIT carries every write still deferred; a failure of any of them surfaces here as
        // PgError, and the transaction is rolled back.
        flushWith("COMMIT");
        inTransaction_ = false;
        return;
      } catch (const PgError& e) {
        // Read before rollback, which may itself touch the connection.
        const bool lost = PQstatus(conn_) != CONNECTION_OK;
        rollback();
        // Once COMMIT was sent its outcome is unknown: the caller hears of it.
        if (lost && !committing && attempt == 1) continue;
        // Deadlock and serialization failures allow three attempts in all: a deadlock on attempts
        // 1 and 2 runs the body again, and a third one is thrown.
        if (!retryable(e) || attempt >= 3) throw;
      } catch (...) {
        rollback();
        throw;
      }
    }
  }

  // Inside a transaction, query first flushes the pending writes, so the lookup sees the
  // transaction's own saves.
  std::optional<Character> findCharacter(const std::string& key) override {
    auto r = query("SELECT " + kCharacterColumns + " FROM characters WHERE key = $1", {key});
    if (r.rows() == 0) return std::nullopt;
    return readCharacter(r, 0);
  }

  void saveCharacter(const Character& c) override { saveCharacters({c}); }

  // One statement for the whole batch: each round trip costs more than the
  // row. Each column is one array parameter: PostgreSQL reads typed arrays
  // for much less than it reads the same rows as JSON objects.
  void saveCharacters(const std::vector<Character>& characters) override {
    // An empty batch queues nothing, not even an empty statement.
    if (characters.empty()) return;
    using enum Elem;
    // The element types follow kCharacterColumns one for one and must match the casts $1 to $20 in
    // the SQL below.
    ArrayParams a({Text, Text, Text, Text, Text, Text, Text, Text, Text, Text, Float8, Float8, Float8, Text, Int2,
                   Int2, Int8, Int8, Int2, Int8},
                  characters.size());
    for (const auto& c : characters) {
      a.text(0, c.key).text(1, c.server).text(2, c.characterId).text(3, c.installId).text(4, c.name);
      a.text(5, c.cls).text(6, c.disc).text(7, c.faction).text(8, c.areaId).text(9, c.areaName);
      a.number(10, c.x).number(11, c.y).number(12, c.h).text(13, c.status);
      // The booleans go in as 0/1 smallints; instance is optional and range-checked as Int2.
      a.number(14, std::int64_t{c.lfrp ? 1 : 0}).number(15, c.instance).number(16, c.lastActive);
      a.number(17, c.ownerSeen).number(18, std::int64_t{c.listed ? 1 : 0}).number(19, c.liveSeq);
    }
    // Built once on first use, because the statement text must stay identical to hit the same
    // prepared statement.
    static const std::string sql = [] {
      // Rows that exist are updated in place (cheaper than an insert that
      // conflicts); the rest are inserted, with ON CONFLICT for a row that
      // another transaction removed or added meanwhile.
      return "WITH v AS (SELECT * FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::text[],"
             " $6::text[], $7::text[], $8::text[], $9::text[], $10::text[], $11::float8[], $12::float8[],"
             " $13::float8[], $14::text[], $15::int2[], $16::int2[], $17::int8[], $18::int8[], $19::int2[],"
             " $20::int8[]) AS v(" + kCharacterColumns + ")),"
             " u AS (UPDATE characters AS c SET " + assignAfterKey(kCharacterColumns, "v") + " FROM v WHERE c.key = v.key RETURNING c.key)"
             " INSERT INTO characters (" + kCharacterColumns + ") SELECT * FROM v"
             " WHERE NOT EXISTS (SELECT 1 FROM u WHERE u.key = v.key)"
             " ON CONFLICT (key) DO UPDATE SET " + assignAfterKey(kCharacterColumns, "EXCLUDED");
    }();
    // binary is set because every parameter came from ArrayParams; the write is deferred, so it
    // rides with the next statement or the COMMIT.
    defer(sql, a.take(), true);
  }

  // The result is aligned with keys, and a key with no row stays nullopt. The map keeps the first
  // index of a repeated key, so with keys {a, b, a} only out[0] and out[1] can be filled.
  std::vector<std::optional<Character>> findCharacters(const std::vector<std::string>& keys) override {
    std::vector<std::optional<Character>> out(keys.size());
    if (keys.empty()) return out;
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < keys.size(); ++i) at.emplace(keys[i], i);
    // One binary text[] parameter, so the lookup costs one statement whatever the number of keys.
    auto r = query("SELECT " + kCharacterColumns + " FROM characters WHERE key = ANY($1::text[])", {textArray(keys)}, true);
    for (int i = 0; i < r.rows(); ++i) {
      auto c = readCharacter(r, i);
      if (auto it = at.find(c.key); it != at.end()) out[it->second] = std::move(c);
    }
    return out;
  }

  // Locks in one order (by the keys' hashes) so two batches that share
  // characters wait for each other instead of deadlocking. Sent with the
  // next statement (the lookup of the same characters), and so is the
  // batch's live number: drawn once the locks are held, it is higher than
  // that of every batch that held them before, as a number drawn later in
  // the transaction would be, without a round trip of its own.
  void lockCharacters(const std::vector<std::string>& keys) override {
    // With no keys, no locks are taken and no number is reserved.
    if (keys.empty()) return;
    // DISTINCT drops repeated keys and ORDER BY sorts the hashes, so every batch takes its locks
    // in ascending order. count() makes the database evaluate the lock for every row. The locks
    // are transaction-scoped and released at COMMIT or ROLLBACK.
    defer("SELECT count(pg_advisory_xact_lock(h)) FROM (SELECT DISTINCT hashtextextended(k, 0) AS h"
          " FROM unnest($1::text[]) AS k ORDER BY 1) AS locks",
          {textArray(keys)}, true);
    // A number is reserved only inside a transaction, and only once per transaction; outside one,
    // nextLiveSeq draws its own.
    if (inTransaction_ && !reservedSeq_) {
      reservedSeq_.emplace(0);
      // Queued after the lock statement, so nextval runs only once the locks are held; flushWith
      // writes the result through the answer pointer into reservedSeq_.
      pending_.push_back({"SELECT nextval('live_seq')", {}, &*reservedSeq_});
    }
  }

  // Each key is counted once per occurrence in keys, and only when neither a share nor a character
  // row knows it.
  std::int64_t countUnknownCharacters(const std::vector<std::string>& keys) override {
    if (keys.empty()) return 0;
    return query("SELECT count(*) FROM json_array_elements_text($1::json) AS k"
                 " WHERE NOT EXISTS (SELECT 1 FROM install_characters WHERE character_key = k)"
                 " AND NOT EXISTS (SELECT 1 FROM characters WHERE key = k)",
                 {nlohmann::json(keys).dump()})
        .integer(0, 0);
  }

  std::vector<Character> recentCharacters(TimeMs sinceMs) override {
    return readCharacters(query("SELECT " + kCharacterColumns +
                                    " FROM characters WHERE owner_seen > $1 OR last_active > $1",
                                {num(sinceMs)}));
  }

  // Only a reserved number that a flush has already filled (greater than 0) is handed out. With 0
  // (still queued), -1 (used) or nothing reserved, the number comes from its own query, which also
  // flushes whatever is pending.
  std::int64_t nextLiveSeq() override {
    if (reservedSeq_ && *reservedSeq_ > 0) {
      auto seq = *reservedSeq_;
      reservedSeq_.emplace(-1);  // used: a second change of this transaction draws its own
      return seq;
    }
    return query("SELECT nextval('live_seq')", {}).integer(0, 0);
  }

  // The note is origin, a space, then the payload; the feed on each instance drops notes starting
  // with its own origin. Deferred inside a transaction, pg_notify is delivered only when the
  // transaction commits. For example, a 20 KB payload is packed first, and only if the packed note
  // still exceeds 7900 bytes is it stored as a row.
  void announce(const std::string& origin, const std::string& payload) override {
    std::string note = origin + " " + payload;
    if (note.size() > kMaxNotifyBytes) note = origin + " ~" + packText(payload);
    if (note.size() > kMaxNotifyBytes) {
      // The insert and the notify form one statement because the row id exists only in the
      // database; the note then reads origin, then " #", then the id.
      defer("WITH e AS (INSERT INTO live_events (at, payload) VALUES ($1, $2) RETURNING id)"
            " SELECT pg_notify('tolven_live', $3 || ' #' || id) FROM e",
            {num(nowMs()), payload, origin});
      return;
    }
    defer("SELECT pg_notify('tolven_live', $1)", {note});
  }

  // Each table has its own cutoff. live_events rows are compared by their at in milliseconds.
  // Quota rows are compared by day number: with before on day 100, days below 99 go, and days 99
  // and 100 stay.
  void purgeAnnouncements(TimeMs before) override {
    query("DELETE FROM live_events WHERE at < $1", {num(before)});
    query("DELETE FROM address_quota WHERE day < $1", {num(before / kDayMs - 1)});
    // A bucket untouched for ten minutes is full again: it says nothing.
    query("DELETE FROM rate_buckets WHERE at < $1", {num(static_cast<double>(nowMs() - 10 * kMinuteMs))});
  }

  // A limit of 0 or less means unlimited. A request that alone exceeds a limit is refused without
  // touching the database, so a new day's row can be inserted unconditionally. For an existing
  // row, the DO UPDATE's WHERE leaves the row untouched and returns no row when the sum would pass
  // a limit. For example, with max 5 and 4 stored, asking for 2 gives 6, so the result is false
  // and the count stays at 4.
  std::optional<bool> takeQuota(const std::string& address, std::int64_t day, std::int64_t installs,
                                std::int64_t characters, std::int64_t maxInstalls,
                                std::int64_t maxCharacters) override {
    if ((maxInstalls > 0 && installs > maxInstalls) || (maxCharacters > 0 && characters > maxCharacters))
      return false;
    return query("INSERT INTO address_quota AS q (day, address, installs, characters) VALUES ($1, $2, $3, $4)"
                 " ON CONFLICT (day, address) DO UPDATE SET installs = q.installs + EXCLUDED.installs,"
                 " characters = q.characters + EXCLUDED.characters"
                 " WHERE ($5 <= 0 OR q.installs + EXCLUDED.installs <= $5)"
                 " AND ($6 <= 0 OR q.characters + EXCLUDED.characters <= $6) RETURNING 1",
                 {num(day), address, num(installs), num(characters), num(maxInstalls), num(maxCharacters)})
               .rows() > 0;
  }

  // The database's clock, so every instance refills a bucket alike.
  std::optional<bool> takeToken(const std::string& key, double burst, double windowMs) override {
    // A token bucket holding up to burst tokens that refills at burst / windowMs tokens per
    // millisecond; a new key starts full less the token taken. A refused take changes neither
    // tokens nor at, so the refill keeps accruing. For example, with burst 10 and windowMs 60000
    // the rate is 1/6000 per ms: an empty bucket refuses 3000 ms later (0.5 tokens) and allows at
    // 6000 ms, ending at 0.
    return query("INSERT INTO rate_buckets AS b (key, tokens, at)"
                 " SELECT $1, $2::double precision - 1, extract(epoch FROM clock_timestamp()) * 1000"
                 " ON CONFLICT (key) DO UPDATE SET"
                 " tokens = LEAST($2, b.tokens + (EXCLUDED.at - b.at) * $3) - 1, at = EXCLUDED.at"
                 " WHERE LEAST($2, b.tokens + (EXCLUDED.at - b.at) * $3) >= 1 RETURNING 1",
                 {key, num(burst), num(burst / windowMs)})
               .rows() > 0;
  }

  // Only listed characters active after sinceMs, newest first.
  std::vector<Character> listedCharacters(const std::string& server, TimeMs sinceMs) override {
    return readCharacters(query("SELECT " + kCharacterColumns +
                                    " FROM characters WHERE server = $1 AND listed = 1 AND last_active > $2"
                                    " ORDER BY last_active DESC",
                                {server, num(sinceMs)}));
  }

  // Invisible characters are left out even when listed.
  std::vector<Character> activeCharacters(TimeMs sinceMs) override {
    return readCharacters(query("SELECT " + kCharacterColumns +
                                    " FROM characters WHERE listed = 1 AND status <> 'invisible' AND last_active > $1",
                                {num(sinceMs)}));
  }

  // raw is kept only when the repository was opened with storeRaw; otherwise that array element is
  // NULL.
  void addPositions(const std::vector<Position>& positions) override {
    if (positions.empty()) return;
    using enum Elem;
    ArrayParams a({Text, Text, Text, Text, Float8, Float8, Float8, Int8, Int2, Text}, positions.size());
    for (const auto& p : positions) {
      a.text(0, p.server).text(1, p.areaId).text(2, p.characterKey).text(3, p.installId);
      a.number(4, p.x).number(5, p.y).number(6, p.h).number(7, p.at).number(8, std::int64_t{p.historical ? 1 : 0});
      // The tenth column is always filled, with NULL when raw is not kept, so all ten arrays stay
      // the same length.
      a.text(9, storeRaw_ ? p.raw : std::nullopt);
    }
    defer("INSERT INTO positions (server, area_id, character_key, install_id, x, y, h, at, historical, raw)"
          " SELECT * FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::float8[], $6::float8[],"
          " $7::float8[], $8::int8[], $9::int2[], $10::text[])",
          a.take(), true);
  }

  // Rows go as one JSON array. json_populate_recordset matches keys to sightings' column names,
  // and id is left out of the column list so its sequence default applies.
  void addSightings(const std::vector<StoredSighting>& sightings) override {
    if (sightings.empty()) return;
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& st : sightings) {
      const auto& g = st.sighting;
      rows.push_back({{"server", g.server}, {"seen_by", g.seenBy}, {"install_id", st.installId},
                      {"character_id", g.characterId}, {"character_name", g.characterName},
                      {"area_id", g.areaId ? nlohmann::json(*g.areaId) : nlohmann::json(nullptr)},
                      {"x", g.x}, {"y", g.y}, {"h", g.h}, {"log_ts", static_cast<std::int64_t>(g.logTs)},
                      {"received_at", st.receivedAt},
                      {"raw", storeRaw_ && g.raw ? nlohmann::json(*g.raw) : nlohmann::json(nullptr)}});
    }
    const std::string columns =
        "server, seen_by, install_id, character_id, character_name, area_id, x, y, h, log_ts, received_at, raw";
    defer("INSERT INTO sightings (" + columns + ") SELECT " + columns +
              " FROM json_populate_recordset(NULL::sightings, $1::json)",
          {rows.dump()});
  }

  // At most one row per server, character and hour; marking the same character again in that hour
  // adds nothing.
  void markInCharacters(const std::vector<std::pair<std::string, std::string>>& serverAndKeys,
                        const std::string& installId, TimeMs hourStart) override {
    if (serverAndKeys.empty()) return;
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& [server, key] : serverAndKeys)
      rows.push_back({{"server", server}, {"character_key", key}, {"hour_start", hourStart}, {"install_id", installId}});
    defer("INSERT INTO ic_hours (server, character_key, hour_start, install_id)"
          " SELECT server, character_key, hour_start, install_id"
          " FROM json_populate_recordset(NULL::ic_hours, $1::json) ON CONFLICT DO NOTHING",
          {rows.dump()});
  }

  void markInCharacter(const std::string& server, const std::string& characterKey,
                       const std::string& installId, TimeMs hourStart) override {
    // Unlike markInCharacters, this runs at once rather than waiting for the next statement.
    query("INSERT INTO ic_hours (server, character_key, hour_start, install_id) VALUES ($1,$2,$3,$4)"
          " ON CONFLICT DO NOTHING",
          {server, characterKey, num(hourStart), installId});
  }

  // A player is an installation, or the character key where no installation is recorded. Each cell
  // is floor(x / cell) by floor(y / cell): with cell 50, x = -10 falls in column -1 and x = 120 in
  // column 2. Per cell come distinct players, distinct days (at divided by 86400000 ms, integer
  // division) and the row count.
  HeatRaw heat(const std::string& server, const std::string& areaId, TimeMs sinceMs, double cell) override {
    HeatRaw out;
    auto count = query(
        "SELECT COUNT(DISTINCT COALESCE(install_id, character_key)) FROM positions"
        " WHERE server = $1 AND area_id = $2 AND at >= $3",
        {server, areaId, num(sinceMs)});
    out.players = count.integer(0, 0);
    auto r = query(
        "SELECT floor(x / $4)::bigint AS cx, floor(y / $4)::bigint AS cz,"
        " COUNT(DISTINCT COALESCE(install_id, character_key)),"
        " COUNT(DISTINCT at / 86400000), COUNT(*) FROM positions"
        " WHERE server = $1 AND area_id = $2 AND at >= $3 GROUP BY 1, 2 ORDER BY 1, 2",
        {server, areaId, num(sinceMs), num(cell)});
    for (int i = 0; i < r.rows(); ++i)
      out.cells.push_back({r.integer(i, 0), r.integer(i, 1), r.integer(i, 2), r.integer(i, 3), r.integer(i, 4)});
    return out;
  }

  // earliest stays unset when no hour matches, because MIN is NULL then; hours come in ascending
  // order.
  ActivityRaw activity(const std::string& server, TimeMs sinceMs) override {
    ActivityRaw out;
    auto summary = query(
        "SELECT COUNT(DISTINCT COALESCE(install_id, character_key)), MIN(hour_start) FROM ic_hours"
        " WHERE server = $1 AND hour_start >= $2",
        {server, num(sinceMs)});
    out.players = summary.integer(0, 0);
    if (!summary.isNull(0, 1)) out.earliest = summary.integer(0, 1);
    auto r = query(
        "SELECT hour_start, COUNT(*) FROM ic_hours WHERE server = $1 AND hour_start >= $2"
        " GROUP BY hour_start ORDER BY hour_start",
        {server, num(sinceMs)});
    for (int i = 0; i < r.rows(); ++i) out.hours.push_back({r.integer(i, 0), r.integer(i, 1)});
    return out;
  }

  // Any action other than "add" removes the friend.
  void setFriend(const FriendChange& change, TimeMs at) override {
    if (change.action == "add")
      query("INSERT INTO friends (install_id, server, character_id, since) VALUES ($1,$2,$3,$4)"
            " ON CONFLICT DO NOTHING",
            {change.installId, change.server, change.characterId, num(at)});
    else
      query("DELETE FROM friends WHERE install_id = $1 AND server = $2 AND character_id = $3",
            {change.installId, change.server, change.characterId});
  }

  // reasons is stored as JSON text; an absent rating or comment becomes NULL.
  void addFeedback(const Feedback& f, TimeMs at) override {
    query("INSERT INTO feedback (install_id, app_version, kind, reasons, rating, comment, at)"
          " VALUES ($1,$2,$3,$4,$5,$6,$7)",
          {f.installId, f.appVersion, f.kind, nlohmann::json(f.reasons).dump(), opt(f.rating), f.comment,
           num(at)});
  }

  // Returns the characters as they were before deletion, and counts the position rows rewritten.
  // Character keys come from both positions and ic_hours, and UNION removes duplicates between
  // them.
  DeleteResult deleteInstall(const std::string& installId) override {
    DeleteResult out;
    out.characters = readCharacters(
        query("SELECT " + kCharacterColumns + " FROM characters WHERE install_id = $1", {installId}));
    auto keys = query("SELECT DISTINCT character_key FROM positions WHERE install_id = $1"
                      " UNION SELECT DISTINCT character_key FROM ic_hours WHERE install_id = $1",
                      {installId});
    // Each removed character gets a fresh random key and the installation
    // a fresh random id, so heat and activity counts stay right but no
    // stored position leads back to them.
    const auto anonInstall = anonymousKey();
    for (int i = 0; i < keys.rows(); ++i) {
      auto key = keys.text(i, 0);
      // A fresh key per character keeps that character's rows grouped together while breaking the
      // link to the original key.
      auto anon = anonymousKey();
      out.positions += query("UPDATE positions SET character_key = $1, install_id = $2, raw = NULL"
                             " WHERE install_id = $3 AND character_key = $4",
                             {anon, anonInstall, installId, key})
                           .affected();
      query("UPDATE ic_hours SET character_key = $1, install_id = $2 WHERE install_id = $3 AND character_key = $4",
            {anon, anonInstall, installId, key});
    }
    // The table names are fixed literals, so concatenating them into the SQL involves no outside
    // text.
    for (const char* table : {"characters", "installs", "install_characters", "sightings", "friends", "feedback"})
      query(std::string("DELETE FROM ") + table + " WHERE install_id = $1", {installId});
    return out;
  }

  // Returns how many rows were deleted.
  std::int64_t purgeSightings(TimeMs receivedBefore) override {
    return query("DELETE FROM sightings WHERE received_at < $1", {num(receivedBefore)}).affected();
  }

  bool knownInstall(const std::string& installId) override {
    return query("SELECT 1 FROM installs WHERE install_id = $1", {installId}).rows() > 0;
  }

  // LIMIT 1 stops at the first hit in either table.
  bool knownCharacter(const std::string& key) override {
    return query("SELECT 1 FROM install_characters WHERE character_key = $1"
                 " UNION ALL SELECT 1 FROM characters WHERE key = $1 LIMIT 1",
                 {key})
               .rows() > 0;
  }

  bool hasShared(const std::string& installId, const std::string& key) override {
    return query("SELECT 1 FROM install_characters WHERE install_id = $1 AND character_key = $2", {installId, key})
               .rows() > 0;
  }

  // The installation row is recorded even when keys is empty. DO NOTHING keeps the first
  // first_seen of every row.
  void recordShares(const std::string& installId, const std::vector<std::string>& keys, TimeMs at) override {
    defer("INSERT INTO installs (install_id, first_seen) VALUES ($1, $2) ON CONFLICT DO NOTHING",
          {installId, num(at)});
    if (keys.empty()) return;
    defer("INSERT INTO install_characters (install_id, character_key, first_seen)"
          " SELECT $1, k, $2 FROM json_array_elements_text($3::json) AS k ON CONFLICT DO NOTHING",
          {installId, num(at), nlohmann::json(keys).dump()});
  }

  // Merges owned characters, shared characters, position counts and sighting counts into one entry
  // per server and character id. The std::map makes the output sorted by the "server:id" string.
  InstallHoldings holdings(const std::string& installId) override {
    InstallHoldings out;
    std::map<std::string, CharacterHoldings> byKey;
    auto entry = [&](const std::string& server, const std::string& id) -> CharacterHoldings& {
      auto& h = byKey[server + ":" + id];
      h.server = server;
      h.characterId = id;
      return h;
    };
    auto owned = query("SELECT server, character_id, name, status FROM characters WHERE install_id = $1", {installId});
    for (int i = 0; i < owned.rows(); ++i) {
      auto& h = entry(owned.text(i, 0), owned.text(i, 1));
      h.name = owned.text(i, 2);
      h.status = owned.text(i, 3);
    }
    auto shared = query(
        "SELECT c.server, c.character_id FROM install_characters s JOIN characters c ON c.key = s.character_key"
        " WHERE s.install_id = $1",
        {installId});
    for (int i = 0; i < shared.rows(); ++i) entry(shared.text(i, 0), shared.text(i, 1));
    auto positions = query(
        "SELECT server, character_key, COUNT(*), MIN(at), MAX(at) FROM positions WHERE install_id = $1"
        " GROUP BY server, character_key",
        {installId});
    for (int i = 0; i < positions.rows(); ++i) {
      // Positions store a character key; the text after its first colon is taken as the character
      // id, so "eu:123" becomes 123, and a key without a colon is used whole.
      auto key = positions.text(i, 1);
      auto colon = key.find(':');
      auto& h = entry(positions.text(i, 0), colon == std::string::npos ? key : key.substr(colon + 1));
      h.positions = {positions.integer(i, 2), positions.integer(i, 3), positions.integer(i, 4)};
    }
    auto sightings = query(
        "SELECT server, seen_by, COUNT(*), MIN(log_ts), MAX(log_ts) FROM sightings WHERE install_id = $1"
        " GROUP BY server, seen_by",
        {installId});
    for (int i = 0; i < sightings.rows(); ++i) {
      // Sightings are grouped by seen_by, which serves as the character id here.
      auto& h = entry(sightings.text(i, 0), sightings.text(i, 1));
      h.sightings = {sightings.integer(i, 2), sightings.integer(i, 3), sightings.integer(i, 4)};
    }
    // Moved out only after every query has merged into byKey.
    for (auto& [key, h] : byKey) out.characters.push_back(std::move(h));
    auto friends = query("SELECT server, character_id, since FROM friends WHERE install_id = $1 ORDER BY since",
                         {installId});
    for (int i = 0; i < friends.rows(); ++i)
      out.friends.push_back({friends.text(i, 0), friends.text(i, 1), friends.integer(i, 2)});
    return out;
  }

  void probeRead() override { query("SELECT 1 FROM characters LIMIT 1", {}); }

  // Goes through the full transaction path, queueing BEGIN, deferring the upsert and sending
  // COMMIT, so it tests writing and committing together; the table only ever holds row 1.
  void probeWrite(TimeMs at) override {
    transact([&] {
      defer("INSERT INTO health (id, at) VALUES (1, $1) ON CONFLICT (id) DO UPDATE SET at = EXCLUDED.at", {num(at)});
    });
  }

  // A lost connection is tried again here too, so an instance nobody writes
  // to still reports the database back once it is.
  std::string problem() override {
    // An empty string means the connection is up or has just been restored.
    try {
      reconnectIfLost();
    } catch (const PgError& e) {
      return e.what();
    }
    return {};
  }

  std::int64_t countSightings() override { return query("SELECT COUNT(*) FROM sightings", {}).integer(0, 0); }
  std::int64_t countFriends(const std::string& installId) override {
    return query("SELECT COUNT(*) FROM friends WHERE install_id = $1", {installId}).integer(0, 0);
  }
  std::int64_t countFeedback(const std::string& installId) override {
    return query("SELECT COUNT(*) FROM feedback WHERE install_id = $1", {installId}).integer(0, 0);
  }

 private:
  // 16 hex digits from a per-thread 64-bit Mersenne Twister seeded once from random_device, behind
  // an "anon:" prefix.
  static std::string anonymousKey() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string out = "anon:";
    for (int i = 0; i < 16; ++i) out += hex[rng() % 16];
    return out;
  }

  // The column indices follow kCharacterColumns; the NOT NULL text columns are read directly, the
  // nullable ones as optionals.
  static Character readCharacter(const Result& r, int i) {
    Character c;
    c.key = r.text(i, 0);
    c.server = r.text(i, 1);
    c.characterId = r.text(i, 2);
    c.installId = r.text(i, 3);
    c.name = r.text(i, 4);
    c.cls = r.optText(i, 5);
    c.disc = r.optText(i, 6);
    c.faction = r.optText(i, 7);
    c.areaId = r.optText(i, 8);
    c.areaName = r.optText(i, 9);
    c.x = r.optReal(i, 10);
    c.y = r.optReal(i, 11);
    c.h = r.optReal(i, 12);
    c.status = r.text(i, 13);
    c.lfrp = r.integer(i, 14) != 0;
    if (!r.isNull(i, 15)) c.instance = static_cast<int>(r.integer(i, 15));
    c.lastActive = r.integer(i, 16);
    c.ownerSeen = r.integer(i, 17);
    c.listed = r.integer(i, 18) != 0;
    c.liveSeq = r.integer(i, 19);
    return c;
  }

  static std::vector<Character> readCharacters(const Result& r) {
    std::vector<Character> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back(readCharacter(r, i));
    return out;
  }

  // A text[] parameter, in binary form (send it with binary set).
  static std::string textArray(const std::vector<std::string>& items) {
    ArrayParams a({Elem::Text}, items.size());
    for (const auto& item : items) a.text(0, item);
    return *a.take().front();
  }

  static TimeMs nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }

  // A write whose answer nobody reads waits inside a transaction and goes
  // with the next statement or the COMMIT, all in one round trip.
  // binary: every parameter is in binary form (ArrayParams), not text.
  void defer(const std::string& sql, std::vector<Param> params, bool binary = false) {
    if (!inTransaction_) {
      query(sql, params, binary);
      return;
    }
    pending_.push_back({sql, std::move(params), nullptr, binary});
  }

  // Parameters as libpq takes them; binary ones go with their lengths.
  struct Wire {
    // values point into params' strings, so params must outlive the Wire. In text form, lengths
    // and formats stay empty and go to libpq as null pointers, which libpq reads as all text.
    Wire(const std::vector<Param>& params, bool binary) {
      values.reserve(params.size());
      for (const auto& p : params) {
        values.push_back(p ? p->data() : nullptr);
        if (!binary) continue;
        lengths.push_back(p ? static_cast<int>(p->size()) : 0);
        formats.push_back(1);
      }
    }
    int count() const { return static_cast<int>(values.size()); }
    const int* lengthsOrNull() const { return lengths.empty() ? nullptr : lengths.data(); }
    const int* formatsOrNull() const { return formats.empty() ? nullptr : formats.data(); }
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
  };

  // Sends the deferred statements and sql in one pipeline; the answer is sql's.
  Result flushWith(const std::string& sql, const std::vector<Param>& params = {}, bool binary = false) {
    pending_.push_back({sql, params, nullptr, binary});
    std::vector<Pending> items;
    items.swap(pending_);
    for (const auto& item : items)
      if (!prepared_.count(item.sql)) {
        // prepared_ only grows until a reconnect clears it, so its size yields a new name each
        // time: s0, s1 and so on.
        std::string name = "s" + std::to_string(prepared_.size());
        Result p(PQprepare(conn_, name.c_str(), item.sql.c_str(), static_cast<int>(item.params.size()), nullptr));
        check(p, item.sql);
        prepared_.emplace(item.sql, std::move(name));
      }
    // Pipeline mode is entered only here and exited below on every path.
    if (PQenterPipelineMode(conn_) != 1) throw PgError(std::string("pipeline: ") + PQerrorMessage(conn_));
    std::string error, sqlstate;
    for (const auto& item : items) {
      const Wire wire(item.params, item.binary);
      // On a send failure, sending stops; the sync is then skipped and the error reported after
      // leaving pipeline mode.
      if (PQsendQueryPrepared(conn_, prepared_.at(item.sql).c_str(), wire.count(), wire.values.data(),
                              wire.lengthsOrNull(), wire.formatsOrNull(), 0) != 1) {
        error = PQerrorMessage(conn_);
        break;
      }
    }
    std::optional<Result> last;
    std::size_t index = 0;
    // The sync marks the end of this batch, so results are read until PGRES_PIPELINE_SYNC comes
    // back.
    if (error.empty() && PQpipelineSync(conn_) == 1) {
      // Each statement's result, each followed by a null; then the sync.
      for (;;) {
        PGresult* r = PQgetResult(conn_);
        // A null separates the results of one statement from those of the next; on a dead
        // connection no sync will come, so reading stops.
        if (!r) {
          if (PQstatus(conn_) != CONNECTION_OK) break;
          continue;
        }
        auto status = PQresultStatus(r);
        if (status == PGRES_PIPELINE_SYNC) {
          PQclear(r);
          break;
        }
        // Only the first error is kept; after a failure, libpq reports the later statements of the
        // batch as aborted, and those are not the cause.
        if (status == PGRES_FATAL_ERROR && error.empty()) {
          error = PQresultErrorMessage(r);
          const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
          sqlstate = state ? state : "";
        }
        last.emplace(r);
        // index follows items one result at a time. A queued nextval, for example, gets its value
        // written through answer into reservedSeq_.
        if (index < items.size() && items[index].answer && status == PGRES_TUPLES_OK && last->rows() > 0)
          *items[index].answer = last->integer(0, 0);
        ++index;
      }
    } else if (error.empty()) {
      error = PQerrorMessage(conn_);
    }
    PQexitPipelineMode(conn_);
    // last is the final result before the sync, which is sql's own.
    if (!error.empty() || !last) throw PgError("pipeline: " + (error.empty() ? std::string(PQerrorMessage(conn_)) : error), sqlstate);
    return std::move(*last);
  }

  // Outside a transaction a statement is tried once more on a new
  // connection when the old one turned out dead (the database restarted).
  Result query(const std::string& sql, const std::vector<Param>& params, bool binary = false) {
    // With writes waiting, the read goes through the pipeline so that it sees them and keeps their
    // order.
    if (inTransaction_ && !pending_.empty()) return flushWith(sql, params, binary);
    if (!inTransaction_) reconnectIfLost();
    const Wire wire(params, binary);
    for (int attempt = 1;; ++attempt) {
      Result r = run(sql, wire);
      // Retried only outside a transaction, only once, and only when the connection itself died; a
      // statement the database refused is thrown by check.
      if (!inTransaction_ && attempt == 1 && failed(r) && PQstatus(conn_) != CONNECTION_OK) {
        reconnectIfLost();
        continue;
      }
      check(r, sql);
      return r;
    }
  }

  // Each statement is parsed and planned once per connection: the text of
  // every statement is fixed in this file, so their number is bounded.
  Result run(const std::string& sql, const Wire& wire) {
    // Keyed by the exact statement text, so texts built at run time, such as deleteInstall's table
    // names, each get their own entry.
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
      std::string name = "s" + std::to_string(prepared_.size());
      Result p(PQprepare(conn_, name.c_str(), sql.c_str(), wire.count(), nullptr));
      // Failing to prepare (a broken connection, an aborted transaction)
      // is reported by running the statement unprepared.
      if (failed(p))
        return Result(PQexecParams(conn_, sql.c_str(), wire.count(), nullptr, wire.values.data(),
                                   wire.lengthsOrNull(), wire.formatsOrNull(), 0));
      it = prepared_.emplace(sql, std::move(name)).first;
    }
    return Result(PQexecPrepared(conn_, it->second.c_str(), wire.count(), wire.values.data(), wire.lengthsOrNull(),
                                 wire.formatsOrNull(), 0));
  }

  // Simple protocol (several statements in one text), after what waits.
  void exec(const std::string& sql) {
    // Simple protocol cannot join the pipeline, so anything pending is flushed first to keep the
    // order. The last pending statement becomes flushWith's own: in migrate, for example, the
    // first exec finds only the queued BEGIN and sends it alone.
    if (inTransaction_ && !pending_.empty()) {
      auto last = std::move(pending_.back());
      pending_.pop_back();
      flushWith(last.sql, last.params, last.binary);
    }
    Result r(PQexec(conn_, sql.c_str()));
    check(r, sql);
  }

  // Both statuses count as success, since statements either return rows or don't.
  static bool failed(const Result& r) {
    auto status = PQresultStatus(r.get());
    return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
  }

  void check(const Result& r, const std::string& sql) {
    if (!failed(r)) return;
    const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
    // The first 40 characters of the statement are enough to tell which one failed; an empty
    // sqlstate means the database gave none.
    throw PgError(sql.substr(0, 40) + ": " + PQerrorMessage(conn_), state ? state : "");
  }

  // Clears the transaction state before anything can fail; ROLLBACK's result is ignored.
  void rollback() {
    inTransaction_ = false;
    reservedSeq_.reset();
    // A BEGIN still waiting was never sent: there is nothing to roll back.
    const bool begun = pending_.empty() || pending_.front().sql != "BEGIN";
    pending_.clear();
    if (!begun) return;
    // A dead connection already lost its transaction, so there is nothing to send.
    if (PQstatus(conn_) != CONNECTION_OK) return;
    Result r(PQexec(conn_, "ROLLBACK"));
  }

  // PQreset reconnects with the original connection string. Everything tied to the old session is
  // dropped first, including an open transaction and the prepared statement names.
  void reconnectIfLost() {
    if (PQstatus(conn_) == CONNECTION_OK) return;
    inTransaction_ = false;
    reservedSeq_.reset();
    pending_.clear();
    prepared_.clear();  // they went with the old connection
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) throw PgError(std::string("database unavailable: ") + PQerrorMessage(conn_));
    // inTransaction_ was cleared above, so this runs directly rather than being queued.
    exec("SET client_min_messages TO warning");
  }

  // Runs in one transaction, so a failed step leaves both the schema and schema_version as they
  // were. For example, a database at version 1 runs kMigrations[1] and [2] and records versions 2
  // and 3, while a new one starts at 0 (MAX of no rows is NULL) and runs all three.
  void migrate() {
    transact([&] {
      // Instances starting together against one database take turns; even
      // CREATE TABLE IF NOT EXISTS fails when two run it at once.
      exec("SELECT pg_advisory_xact_lock(7406181)");
      exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
      auto r = query("SELECT COALESCE(MAX(version), 0) FROM schema_version", {});
      const auto total = static_cast<std::int64_t>(std::size(kMigrations));
      for (auto v = r.integer(0, 0); v < total; ++v) {
        // exec is needed because a migration holds several statements in one text.
        exec(kMigrations[v]);
        query("INSERT INTO schema_version (version) VALUES ($1)", {num(v + 1)});
      }
    });
  }

  PGconn* conn_ = nullptr;
  bool storeRaw_;
  // true from transact's start until COMMIT, rollback or a reconnect.
  bool inTransaction_ = false;
  std::unordered_map<std::string, std::string> prepared_;  // statement text -> name
  // A statement waiting for the next flush.
  struct Pending {
    std::string sql;
    std::vector<Param> params;
    std::int64_t* answer = nullptr;  // where the first column of its first row goes
    bool binary = false;
  };
  std::vector<Pending> pending_;  // deferred writes of the open transaction
  // The live number drawn with the locks: 0 while unread, -1 once used.
  std::optional<std::int64_t> reservedSeq_;
};

}  // namespace

// Throws PgError if the database cannot be reached or migrated.
std::unique_ptr<Repository> openPostgresRepository(const std::string& url, bool storeRaw) {
  return std::make_unique<PostgresRepository>(url, storeRaw);
}

}  // namespace presence
