// SQLite repository against real database files.
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <sqlite3.h>

#include "storage/repository.hpp"
#include "test/test_backends.hpp"

using namespace presence;
using namespace presence::testing;

namespace {

// Every position is on server "he4000", and the fields after the time are fixed, so tests vary
// only the key, coordinates, time, installation and area.
Position at(const std::string& key, double x, double y, TimeMs t, const std::string& install = kInstallA,
            const std::string& area = kKorriban) {
  return {"he4000", area, key, install, x, y, 5, t, false, std::nullopt};
}

// Only the fields shown are set, so optional ones such as y and disc stay empty;
// SchemaAndDataSurviveReopen relies on that. lastActive and ownerSeen are both 1000, and tests
// overwrite them when the case needs it.
Character character(const std::string& id, const std::string& install) {
  Character c;
  c.key = "he4000:" + id;
  c.server = "he4000";
  c.characterId = id;
  c.installId = install;
  c.name = "Char" + id;
  c.status = "ic";
  c.listed = true;
  c.lastActive = 1000;
  c.ownerSeen = 1000;
  return c;
}

// Linear search that returns null when no cell matches, so a test can ASSERT_TRUE on the result
// before dereferencing it and never depends on the order of h.cells.
const HeatCell* cellAt(const HeatRaw& h, std::int64_t cx, std::int64_t cz) {
  for (const auto& c : h.cells)
    if (c.cx == cx && c.cz == cz) return &c;
  return nullptr;
}

// Each test runs once per backend name, with a fresh store and an open repository for that test
// alone.
class Storage : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    store = makeStore(GetParam());
    // GTEST_SKIP returns from SetUp, so repo stays null and the test body is skipped rather than
    // failed.
    if (!store) GTEST_SKIP() << GetParam() << " is not available (set TOLVEN_TEST_POSTGRES_URL)";
    repo = store->open();
  }
  std::unique_ptr<TestStore> store;
  std::unique_ptr<Repository> repo;
};

}  // namespace

// The backend name itself is the test-name suffix, so results read as Backends/Storage.Name/sqlite
// and .../postgres.
INSTANTIATE_TEST_SUITE_P(Backends, Storage, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

TEST_P(Storage, SchemaAndDataSurviveReopen) {
  auto saved = character("1", kInstallA);
  saved.x = -12.25;
  saved.instance = 3;
  saved.cls = "Sage";
  // The write is committed before the connection is dropped, so only committed data can be seen
  // after reopening.
  repo->transact([&] { repo->saveCharacter(saved); });
  repo.reset();
  // The same store is opened again, which runs the repository's open-time setup against a schema
  // that already exists.
  repo = store->open();  // migrations must not run twice
  auto c = repo->findCharacter("he4000:1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->installId, kInstallA);
  // Exact comparison is sound because -12.25 is exactly representable as a double.
  EXPECT_EQ(c->x, -12.25);
  EXPECT_FALSE(c->y.has_value());
  EXPECT_EQ(c->instance, 3);
  EXPECT_EQ(c->cls, "Sage");
  EXPECT_FALSE(c->disc.has_value());
  EXPECT_TRUE(c->listed);
}

// The file is read through the raw SQLite API, independent of the repository. The journal mode is
// stored in the database file, so a second connection reports "wal" only if the repository set it.
TEST(SqliteRepository, UsesWriteAheadLog) {
  SqliteStore store(false);
  store.open();
  sqlite3* db = nullptr;
  const auto& path = store.path();
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Keys are looked up as a batch: any text must come back as itself, in the
// order asked, with the missing ones empty.
TEST_P(Storage, FindsCharactersOfABatchByKey) {
  // The ids cover quotes, a backslash, commas and braces, the word NULL, a space, the empty string
  // and non-ASCII text: each must survive being sent as a batch.
  const std::vector<std::string> ids = {"1", "quote\"d", "back\\slash", "comma,{brace}", "NULL", "sp ace", "", "Æðel ✓"};
  repo->transact([&] {
    for (const auto& id : ids) repo->saveCharacter(character(id, kInstallA));
  });
  std::vector<std::string> keys = {"he4000:missing"};
  // The missing key comes first and the others follow in reverse insertion order, so an answer
  // returned in storage order or with the gap dropped fails the index-by-index check.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) keys.push_back("he4000:" + *it);
  auto found = repo->findCharacters(keys);
  ASSERT_EQ(found.size(), keys.size());
  EXPECT_FALSE(found[0]);
  for (std::size_t i = 1; i < keys.size(); ++i) {
    ASSERT_TRUE(found[i]) << keys[i];
    EXPECT_EQ(found[i]->key, keys[i]);
  }
}

TEST_P(Storage, FailedTransactionLeavesNothing) {
  // The body gives up half way, or the database refuses a write (a position
  // that is not a number), which may only be sent with the commit.
  const std::vector<std::function<void()>> failures = {
      [] { throw std::runtime_error("half way"); },
      [&] { repo->addPositions({at("he4000:1", std::nan(""), 1, 10)}); },
  };
  for (const auto& fail : failures) {
    // EXPECT_ANY_THROW requires transact to pass the failure on to the caller. Both a character
    // and a valid position are written before fail() runs.
    EXPECT_ANY_THROW(repo->transact([&] {
      repo->saveCharacter(character("1", kInstallA));
      repo->addPositions({at("he4000:1", 1, 1, 10)});
      fail();
    }));
    EXPECT_FALSE(repo->findCharacter("he4000:1"));
    // A start time of 0 with cell size 50 covers every position on the area, so zero players shows
    // that the valid position was rolled back as well.
    EXPECT_EQ(repo->heat("he4000", kKorriban, 0, 50).players, 0);
  }
  // The connection is good for the next transaction.
  repo->transact([&] { repo->saveCharacter(character("2", kInstallA)); });
  EXPECT_TRUE(repo->findCharacter("he4000:2"));
}

// Cell index is floor(coordinate / 50): 49.9 gives 0.998, so 0; -0.5 gives -0.01, so -1; -50 gives
// exactly -1; -50.5 gives -1.01, so -2; and 120 gives 2.4, so 2. Truncation toward zero would put
// -0.5 into cell 0.
TEST_P(Storage, HeatGroupsByCellWithFloorForNegatives) {
  repo->transact([&] {
    repo->addPositions({
        at("he4000:1", 10, 10, 1 * kDayMs),                     // cell (0,0)
        at("he4000:1", 49.9, 0, 1 * kDayMs + 5),                // (0,0), same person, same day
        at("he4000:6", 30, 30, 1 * kDayMs + 9),                 // (0,0), same person's other character
        at("he4000:2", 25, 25, 2 * kDayMs, kInstallB),          // (0,0), other person, other day
        at("he4000:3", -0.5, -50, 2 * kDayMs, kInstallC),       // (-1,-1): -50/50 is exactly -1
        at("he4000:3", -50.5, 120, 2 * kDayMs, kInstallC),      // (-2, 2)
        at("he4000:4", 10, 10, 0, "dddddddd-0000-4000-8000-000000000004"),  // too old
        at("he4000:5", 10, 10, 3 * kDayMs, "eeeeeeee-0000-4000-8000-000000000005", kTython),  // other planet
    });
  });
  // People are installations: characters of one installation count once.
  auto h = repo->heat("he4000", kKorriban, kDayMs, 50);
  // Counting starts at kDayMs, which drops the position at time 0; the kTython position is on
  // another area. That leaves installations A, B and C, and A's two characters count once.
  EXPECT_EQ(h.players, 3);
  ASSERT_EQ(h.cells.size(), 3u);
  auto origin = cellAt(h, 0, 0);
  ASSERT_TRUE(origin);
  // In cell (0,0), people are installations A and B, days are day 1 and day 2, and samples are the
  // four positions there.
  EXPECT_EQ(origin->people, 2);
  EXPECT_EQ(origin->days, 2);
  EXPECT_EQ(origin->samples, 4);
  EXPECT_TRUE(cellAt(h, -1, -1));
  EXPECT_TRUE(cellAt(h, -2, 2));
  // Positions are also filtered by server, so a server with nothing stored gives zero players.
  EXPECT_EQ(repo->heat("he4001", kKorriban, 0, 50).players, 0);
}

// Character 1 is marked twice in hour 5, but it counts once. Hour 5 then has characters 1 and 2,
// which gives 2; hour 30 has only character 2, which gives 1. The he4001 mark is excluded, leaving
// installations A and B as players.
TEST_P(Storage, ActivityCountsCharacterHoursOnce) {
  repo->transact([&] {
    repo->markInCharacter("he4000", "he4000:1", kInstallA, 5 * kHourMs);
    repo->markInCharacter("he4000", "he4000:1", kInstallA, 5 * kHourMs);  // same hour again
    repo->markInCharacter("he4000", "he4000:2", kInstallB, 5 * kHourMs);
    repo->markInCharacter("he4000", "he4000:2", kInstallB, 30 * kHourMs);
    repo->markInCharacter("he4001", "he4001:9", kInstallB, 5 * kHourMs);
  });
  auto a = repo->activity("he4000", 0);
  EXPECT_EQ(a.players, 2);
  EXPECT_EQ(a.earliest, 5 * kHourMs);
  ASSERT_EQ(a.hours.size(), 2u);
  EXPECT_EQ(a.hours[0].hourStart, 5 * kHourMs);
  EXPECT_EQ(a.hours[0].characterDays, 2);
  EXPECT_EQ(a.hours[1].characterDays, 1);
  // Starting at hour 6 leaves only character 2's mark at hour 30, so one installation.
  EXPECT_EQ(repo->activity("he4000", 6 * kHourMs).players, 1);
}

TEST_P(Storage, DeleteInstallAnonymisesPositionsAndRemovesTheRest) {
  // The ninth value, 1000, is the sighting's own time. The numbers paired with each installation
  // below (100) are a separate per-entry time.
  Sighting s{"he4000", "1", "77", "Seen", std::nullopt, 1, 2, 3, 1000, "raw line"};
  repo->transact([&] {
    repo->saveCharacter(character("1", kInstallA));
    repo->saveCharacter(character("2", kInstallA));
    repo->saveCharacter(character("3", kInstallB));
    repo->addPositions({at("he4000:1", 10, 10, 100), at("he4000:1", 11, 10, 100),
                        at("he4000:2", 12, 10, 100), at("he4000:3", 13, 10, 100, kInstallB)});
    repo->markInCharacter("he4000", "he4000:1", kInstallA, 0);
    repo->addSightings({{s, kInstallA, 100}, {s, kInstallB, 100}});
    repo->setFriend({kInstallA, "he4000", "3", "add"}, 100);
    repo->addFeedback({kInstallA, "0.1.0", "offboarding", {"quiet"}, 4, "bye"}, 100);
  });

  DeleteResult r;
  repo->transact([&] { r = repo->deleteInstall(kInstallA); });
  // A owns characters 1 and 2 with three positions between them; B's character and its position
  // are untouched.
  EXPECT_EQ(r.characters.size(), 2u);
  EXPECT_EQ(r.positions, 3);
  EXPECT_FALSE(repo->findCharacter("he4000:1"));
  EXPECT_TRUE(repo->findCharacter("he4000:3"));
  // One copy of the sighting was stored per installation, and only B's copy remains.
  EXPECT_EQ(repo->countSightings(), 1);
  EXPECT_EQ(repo->countFriends(kInstallA), 0);
  EXPECT_EQ(repo->countFeedback(kInstallA), 0);

  // The anonymised installation still counts once: heat and activity keep their numbers.
  auto h = repo->heat("he4000", kKorriban, 0, 50);
  // A's positions stay under an anonymous identity that still counts as one installation: with B,
  // that makes 2 players, and all four samples fall in cell (0,0) because x from 10 to 13 divided
  // by 50 floors to 0.
  EXPECT_EQ(h.players, 2);
  EXPECT_EQ(h.cells.at(0).samples, 4);
  EXPECT_EQ(repo->activity("he4000", 0).players, 1);

  // A second delete finds nothing left to anonymise.
  repo->transact([&] { r = repo->deleteInstall(kInstallA); });
  // The remaining positions no longer carry A's id, so nothing matches the second time.
  EXPECT_EQ(r.positions, 0);
  EXPECT_TRUE(r.characters.empty());
}

TEST(SqliteRepository, RawLinesOnlyWithTheDebugFlagAndOldSightingsPurged) {
  for (bool storeRaw : {false, true}) {
    SqliteStore store(storeRaw);
    const auto& path = store.path();
    {
      auto repo = store.open();
      Sighting s{"he4000", "1", "77", "Seen", std::nullopt, 1, 2, 3, 1000, "the raw line"};
      repo->transact([&] {
        repo->addSightings({{s, kInstallA, 100}, {s, kInstallA, 5000}});
        auto p = at("he4000:1", 1, 1, 10);
        p.raw = "the raw line";
        repo->addPositions({p});
      });
      // The cutoff 1000 removes the entry recorded at 100 and keeps the one at 5000, so exactly
      // one sighting is left.
      EXPECT_EQ(repo->purgeSightings(1000), 1);
      EXPECT_EQ(repo->countSightings(), 1);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT (SELECT COUNT(*) FROM sightings WHERE raw IS NOT NULL) +"
                       " (SELECT COUNT(*) FROM positions WHERE raw IS NOT NULL)",
                       -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // With storeRaw, the remaining sighting and the position each keep their raw line, giving 2;
    // without it, neither is stored, giving 0.
    EXPECT_EQ(sqlite3_column_int(st, 0), storeRaw ? 2 : 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
}

// Texts with the characters a bulk load treats specially come back as
// written, inside a transaction and outside one.
TEST_P(Storage, PositionTextsComeBackAsWritten) {
  // Tab, backslash, a literal \N, CR and LF are all put into both the installation id and the
  // character id.
  const std::string install = "odd\t\\install\\N\r\n";
  const std::string id = "odd\\N\tkey\\", key = "he4000:" + id;
  repo->transact([&] { repo->addPositions({at(key, 1, 1, 10, install), at(key, 2, 2, 20, install)}); });
  // This write happens outside transact, so both the transactional and the standalone write paths
  // are exercised.
  repo->addPositions({at(key, 3, 3, 30, install)});
  auto h = repo->holdings(install);
  ASSERT_EQ(h.characters.size(), 1u);
  EXPECT_EQ(h.characters[0].characterId, id);
  // All three writes land on one character only if the key and installation texts were stored
  // unchanged.
  EXPECT_EQ(h.characters[0].positions.count, 3);
  EXPECT_EQ(h.characters[0].positions.oldest, 10);
  EXPECT_EQ(h.characters[0].positions.newest, 30);
  EXPECT_EQ(repo->heat("he4000", kKorriban, 0, 100).players, 1);
  EXPECT_EQ(repo->deleteInstall(install).positions, 3);
}

TEST_P(Storage, InstallationsTheirCharactersAndHoldings) {
  // seenBy is "1" and the logged time is 5000; holdings attribute the sighting to character 1.
  Sighting seen{"he4000", "1", "77", "Seen", std::nullopt, 1, 2, 3, 5000, std::nullopt};
  repo->transact([&] {
    // Shares can name characters that are never saved; "he4000:2" exists only here and in
    // positions.
    repo->recordShares(kInstallA, {"he4000:1", "he4000:2"}, 100);
    repo->recordShares(kInstallB, {"he4000:9"}, 100);
    auto one = character("1", kInstallA);
    repo->saveCharacter(one);
    repo->saveCharacter(character("9", kInstallB));
    repo->addPositions({at("he4000:1", 1, 1, 300), at("he4000:1", 2, 2, 700), at("he4000:2", 3, 3, 400),
                        at("he4000:9", 1, 1, 900, kInstallB)});
    repo->addSightings({{seen, kInstallA, 100}});
    repo->setFriend({kInstallA, "he4001", "55", "add"}, 123);
  });
  EXPECT_TRUE(repo->knownInstall(kInstallA));
  EXPECT_FALSE(repo->knownInstall(kInstallC));
  EXPECT_TRUE(repo->knownCharacter("he4000:2"));  // shared through history only
  EXPECT_FALSE(repo->knownCharacter("he4000:3"));
  EXPECT_TRUE(repo->hasShared(kInstallA, "he4000:1"));
  EXPECT_FALSE(repo->hasShared(kInstallB, "he4000:1"));

  auto held = repo->holdings(kInstallA);
  ASSERT_EQ(held.characters.size(), 2u);
  const auto& one = held.characters[0];
  EXPECT_EQ(one.characterId, "1");
  EXPECT_EQ(one.name, "Char1");
  EXPECT_EQ(one.status, "ic");
  // Only character 1's two positions, at 300 and 700, count; position times are reported as oldest
  // and newest.
  EXPECT_EQ(one.positions.count, 2);
  EXPECT_EQ(one.positions.oldest, 300);
  EXPECT_EQ(one.positions.newest, 700);
  EXPECT_EQ(one.sightings.count, 1);
  EXPECT_EQ(one.sightings.newest, 5000);
  const auto& two = held.characters[1];
  EXPECT_EQ(two.characterId, "2");
  EXPECT_FALSE(two.name);  // never owned live
  EXPECT_EQ(two.sightings.count, 0);
  EXPECT_FALSE(two.sightings.oldest);
  ASSERT_EQ(held.friends.size(), 1u);
  EXPECT_EQ(held.friends[0].characterId, "55");
  EXPECT_EQ(held.friends[0].since, 123);
  // An installation with no records gets empty holdings rather than an error.
  EXPECT_TRUE(repo->holdings(kInstallC).characters.empty());

  repo->transact([&] { repo->deleteInstall(kInstallA); });
  EXPECT_FALSE(repo->knownInstall(kInstallA));
  EXPECT_FALSE(repo->hasShared(kInstallA, "he4000:1"));
  EXPECT_TRUE(repo->holdings(kInstallA).characters.empty());
  // Deleting A leaves B's share and character in place.
  EXPECT_EQ(repo->holdings(kInstallB).characters.size(), 1u);
}

// The cutoff is exclusive: lastActive 1000 is dropped at cutoff 1000 but kept at 999.
TEST_P(Storage, RegistryListsOnlyCharactersActiveSinceTheCutoff) {
  auto old = character("1", kInstallA);
  old.lastActive = 1000;
  auto recent = character("2", kInstallA);
  recent.lastActive = 5000;
  repo->transact([&] {
    repo->saveCharacter(old);
    repo->saveCharacter(recent);
  });
  auto listed = repo->listedCharacters("he4000", 1000);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].key, "he4000:2");
  EXPECT_EQ(repo->listedCharacters("he4000", 999).size(), 2u);
}

// A is known only through a saved character, and B only through a position. The upgrade must
// rebuild both installations and their shares from those rows.
TEST(SqliteRepository, UpgradeRecordsWhoSharedWhatBefore) {
  SqliteStore store(false);
  {
    auto repo = store.open();
    repo->transact([&] {
      repo->saveCharacter(character("1", kInstallA));
      repo->addPositions({at("he4000:2", 1, 1, 10, kInstallB)});
    });
  }
  // Back to the first schema, as a database made before this version.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.path().c_str(), &db), SQLITE_OK);
  // sqlite3_exec runs every statement in the string in order and stops at the first error.
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE installs; DROP TABLE install_characters; DROP TABLE health;"
                             " PRAGMA user_version=1;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  auto repo = store.open();
  EXPECT_TRUE(repo->knownInstall(kInstallA));
  EXPECT_TRUE(repo->knownInstall(kInstallB));
  EXPECT_TRUE(repo->hasShared(kInstallA, "he4000:1"));
  EXPECT_TRUE(repo->hasShared(kInstallB, "he4000:2"));
}

TEST(SqliteRepository, ProblemNamesAMissingOrReplacedFile) {
  SqliteStore store(false);
  auto repo = store.open();
  // An empty string means no problem was found.
  EXPECT_EQ(repo->problem(), "");
  repo->probeRead();
  repo->probeWrite(1);
  // The repository still holds its connection to the moved file, so its checks must see that the
  // path no longer exists.
  std::filesystem::rename(store.path(), store.path() + ".moved");
  EXPECT_NE(repo->problem().find("missing"), std::string::npos) << repo->problem();
  { auto other = openSqliteRepository({store.path(), false}); }
  EXPECT_NE(repo->problem().find("replaced"), std::string::npos) << repo->problem();
}
