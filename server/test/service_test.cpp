// Presence rules over a real SQLite file and a frozen clock.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "src/presence_service.hpp"
#include "test/test_backends.hpp"

using namespace presence;
using namespace presence::testing;
using nlohmann::json;

namespace {

// Records every publication with its server, reading each message back as JSON. `deliveries`
// counts calls, so `publishMany` adds one however many messages it carries.
struct RecordingSink : LiveSink {
  std::vector<std::pair<std::string, json>> messages;
  std::size_t deliveries = 0;  // writes a subscriber would see
  void publish(const std::string& server, const LiveMessage& m) override {
    ++deliveries;
    messages.emplace_back(server, json::parse(*m));
  }
  void publishMany(const std::string& server, const std::vector<LiveMessage>& many) override {
    ++deliveries;
    for (const auto& m : many) messages.emplace_back(server, json::parse(*m));
  }
  // Lists each message's "type" in publication order, such as "ping" or "leave".
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& [s, m] : messages) out.push_back(m["type"]);
    return out;
  }
};

// A distinct installation per number.
std::string installNo(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-000000000000", n);
  return buf;
}

// 2025-01-06 was a Monday; 00:00 UTC.
constexpr TimeMs kMonday = 1736121600000;

// Each test runs once per storage backend named in the parameter, over the same frozen clock.
class ServiceTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // The clock is frozen before the store opens, so every time stored or compared comes from it.
    // 10:00 falls in activity grid column 10.
    clock.freeze(kMonday + 10 * kHourMs);
    store = makeStore(GetParam());
    // A backend that cannot be made yields null, and the test is skipped rather than failed.
    if (!store) GTEST_SKIP() << GetParam() << " is not available (set TOLVEN_TEST_POSTGRES_URL)";
    // Two connections are opened. `repo` is written by the service and read by the tests. `reader`
    // is handed to the service as a second connection.
    repo = store->open();
    reader = store->open();
    start();
  }

  // (Re)starts the service over the same data, as a restarted server.
  void start(ServiceOptions options = {}) {
    // Only the service is replaced. The storage, clock and sink are kept, so stored data survives
    // a restart while in-memory state does not.
    service = std::make_unique<PresenceService>(*repo, clock, options, reader.get());
    service->setSink(&sink);
  }

  IngestResult send(const std::string& install, std::vector<Ping> pings, bool historical = false,
                    const std::string& address = "") {
    // The address is empty by default, and an empty address is never limited by the per-address
    // quota (see AddressQuota below).
    return service->ingest(batchOf(install, std::move(pings), historical), address);
  }

  // Sorting makes comparisons ignore listing order. The order is by string, so "he4000:10" sorts
  // before "he4000:100" and "he4000:9" last.
  std::vector<std::string> snapshotKeys(const std::string& server = "he4000") {
    std::vector<std::string> keys;
    auto snap = snapshot(server);
    for (const auto& p : snap["players"]) keys.push_back(p["key"]);
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  json snapshot(const std::string& server = "he4000") {
    json out;
    // The snapshot is taken from the message handed to the subscription callback, and `out` is
    // read right after `subscribe` returns. This relies on the snapshot being delivered during the
    // call.
    service->subscribe(server, [&](const LiveMessage& m) { out = json::parse(*m); });
    return out;
  }

  std::unique_ptr<TestStore> store;
  Clock clock;
  std::unique_ptr<Repository> repo;
  std::unique_ptr<Repository> reader;
  std::unique_ptr<PresenceService> service;
  RecordingSink sink;
};

}  // namespace

// Each instantiation is named after its backend, so the test names read ".../sqlite" and
// ".../postgres".
INSTANTIATE_TEST_SUITE_P(Backends, ServiceTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

TEST_P(ServiceTest, LivePingUpdatesRecordAndIsPublished) {
  auto p = livePing("42");
  p.lfrp = true;
  p.instance = 2;
  send(kInstallA, {p});

  auto registry = service->registry("he4000");
  ASSERT_EQ(registry.size(), 1u);
  const auto& c = registry[0];
  EXPECT_EQ(c.key, "he4000:42");
  EXPECT_EQ(c.faction, "imp");  // from the class
  EXPECT_EQ(c.lastActive, clock.now());

  ASSERT_EQ(sink.messages.size(), 1u);
  auto [server, msg] = sink.messages[0];
  EXPECT_EQ(server, "he4000");
  EXPECT_EQ(msg["type"], "ping");
  EXPECT_EQ(msg["player"], (json{{"key", "he4000:42"}, {"characterId", "42"}, {"name", "Char42"},
                                 {"server", "he4000"}, {"cls", "Sorcerer"}, {"disc", "Madness"},
                                 {"faction", "imp"}, {"areaId", kKorriban}, {"areaName", "Korriban"},
                                 {"x", 100.0}, {"y", 200.0}, {"h", 10.0}, {"status", "ic"},
                                 {"lfrp", true}, {"instance", 2}, {"lastActive", clock.now()}}));

  // A later status record without class or position keeps what is known.
  auto status = livePing("42", "ooc", std::nullopt, std::nullopt, "status");
  // The status record arrives without class or area. The published player must still carry the
  // class, position and area from the earlier move.
  status.cls.reset();
  status.areaId.reset();
  status.areaName.reset();
  send(kInstallA, {status});
  auto player = sink.messages.back().second["player"];
  EXPECT_EQ(player["status"], "ooc");
  EXPECT_EQ(player["cls"], "Sorcerer");
  EXPECT_EQ(player["x"], 100.0);
  EXPECT_EQ(player["areaId"], kKorriban);
}

// Traces one character through its ownership window. A's only accepted record is at time 0. B's
// refused and historical records never renew A's claim.
TEST_P(ServiceTest, OwnershipAndTakeoverAfterTwentyFourHours) {
  struct Step {
    TimeMs advance;
    const std::string* install;
    bool historical;
    bool conflict;
    const std::string* ownerAfter;
  };
  // After the first two advances, the fourth advance brings the time to one minute short of
  // kOwnershipMs past A's record. B is refused. One minute later, history is accepted but
  // transfers nothing, and only B's live record takes over.
  const Step steps[] = {
      {0, &kInstallA, false, false, &kInstallA},            // first sharer owns it
      {kHourMs, &kInstallB, false, true, &kInstallA},       // another install is refused
      {kHourMs, &kInstallB, true, false, &kInstallA},       // history is refused without a word
      {kOwnershipMs - 2 * kHourMs - kMinuteMs, &kInstallB, false, true, &kInstallA},  // 23h59 after A's record
      {kMinuteMs, &kInstallB, true, false, &kInstallA},     // 24 h: history accepted, claims nothing
      {0, &kInstallB, false, false, &kInstallB},            // 24 h: B takes over
      {kHourMs, &kInstallA, false, true, &kInstallB},       // and A is now the outsider
  };
  int i = 0;
  for (const auto& s : steps) {
    clock.advance(s.advance);
    auto r = send(*s.install, {livePing("42")}, s.historical);
    EXPECT_EQ(r.conflicts, s.conflict ? std::vector<std::string>{"42"} : std::vector<std::string>{})
        << "step " << i;
    // Ownership is read back from storage after each step, not from the result.
    EXPECT_EQ(repo->findCharacter("he4000:42")->installId, *s.ownerAfter) << "step " << i;
    ++i;
  }
}

// The foreign record appears twice, but "1" is listed once in `conflicts`. `pings` counts only the
// applied record for character 2.
TEST_P(ServiceTest, ConflictingRecordsAreNotAppliedButOthersInTheBatchAre) {
  send(kInstallA, {livePing("1")});
  sink.messages.clear();
  auto foreign = livePing("1", "ooc", 999, 999);
  foreign.characterName = "Impostor";
  auto r = send(kInstallB, {foreign, livePing("2"), foreign});
  EXPECT_EQ(r.conflicts, std::vector<std::string>{"1"});
  EXPECT_EQ(r.pings, 1u);
  auto c = repo->findCharacter("he4000:1");
  EXPECT_EQ(c->name, "Char1");
  EXPECT_EQ(c->status, "ic");
  EXPECT_EQ(c->x, 100);
  // Only character 2 is published. A refused record produces no message at all.
  EXPECT_EQ(sink.types(), std::vector<std::string>{"ping"});
  EXPECT_EQ(sink.messages[0].second["player"]["key"], "he4000:2");
}

// Going invisible publishes a leave and removes the character from the registry and snapshot. It
// also clears the stored position and area.
TEST_P(ServiceTest, InvisibleLeavesAndKeepsNothingPositional) {
  send(kInstallA, {livePing("7")});
  auto gone = livePing("7", "invisible", 555, 666, "status");
  send(kInstallA, {gone});
  EXPECT_EQ(sink.types(), (std::vector<std::string>{"ping", "leave"}));
  EXPECT_EQ(sink.messages[1].second, (json{{"type", "leave"}, {"key", "he4000:7"}}));
  EXPECT_TRUE(service->registry("he4000").empty());
  EXPECT_EQ(snapshot()["players"], json::array());
  auto stored = repo->findCharacter("he4000:7");
  // The position and area columns are cleared, not just hidden.
  EXPECT_FALSE(stored->x || stored->y || stored->areaId);
  // Only the first, visible position reached the heat data.
  EXPECT_EQ(repo->heat("he4000", kKorriban, 0, kHeatCell).cells.at(0).samples, 1);

  // Invisible again: nobody is told twice; the character stays owned, and
  // a stranger's claim is refused without telling it the name is in use.
  send(kInstallA, {gone});
  // A repeated invisible record sends no second leave.
  EXPECT_EQ(sink.messages.size(), 2u);
  // B gets neither a conflict nor an applied ping for an invisible character. A keeps ownership,
  // and nothing tells B the character exists.
  auto claim = send(kInstallB, {livePing("7")});
  EXPECT_TRUE(claim.conflicts.empty());
  EXPECT_EQ(claim.pings, 0u);
  EXPECT_EQ(repo->findCharacter("he4000:7")->installId, kInstallA);
}

// Character 1 is seen at time 0, character 2 at 10 minutes, and character 3 on another server.
// Each snapshot holds only its own server's players.
TEST_P(ServiceTest, SnapshotAndSilenceOfFortyFiveMinutes) {
  send(kInstallA, {livePing("1")});
  clock.advance(10 * kMinuteMs);
  send(kInstallB, {livePing("2")});
  auto other = livePing("3");
  other.server = "he4001";
  send(kInstallC, {other});
  EXPECT_EQ(snapshot()["players"].size(), 2u);
  EXPECT_EQ(snapshot("he4001")["players"].size(), 1u);

  sink.messages.clear();
  // At 45 minutes less one millisecond since character 1, a sweep sends nothing. At exactly 45
  // minutes, 1 leaves, while 2 (35 minutes quiet) stays.
  clock.advance(35 * kMinuteMs - 1);
  service->sweep();
  EXPECT_TRUE(sink.messages.empty());
  clock.advance(1);  // exactly 45 minutes since character 1's record
  service->sweep();
  ASSERT_EQ(sink.types(), std::vector<std::string>{"leave"});
  EXPECT_EQ(sink.messages[0].second["key"], "he4000:1");
  auto players = snapshot()["players"];
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players[0]["key"], "he4000:2");
  // Gone from the live channel, still in the registry.
  EXPECT_EQ(service->registry("he4000").size(), 2u);

  // A restarted service rebuilds the live set from storage.
  PresenceService restarted(*repo, clock);
  json snap;
  restarted.subscribe("he4000", [&](const LiveMessage& m) { snap = json::parse(*m); });
  ASSERT_EQ(snap["players"].size(), 1u);
  EXPECT_EQ(snap["players"][0]["key"], "he4000:2");
}

// A historical record is neither published nor registered. Heat places it by its logTs, three days
// back: the window starting four days back includes it, and the one starting two days back does
// not.
TEST_P(ServiceTest, HistoryFeedsHeatOnly) {
  auto h = livePing("5", "ic");
  h.kind = "history";
  h.status.reset();
  h.logTs = static_cast<double>(clock.now() - 3 * kDayMs);
  send(kInstallA, {h}, true);
  EXPECT_TRUE(sink.messages.empty());
  EXPECT_TRUE(service->registry("he4000").empty());
  EXPECT_EQ(repo->heat("he4000", kKorriban, clock.now() - 4 * kDayMs, kHeatCell).players, 1);
  EXPECT_EQ(repo->heat("he4000", kKorriban, clock.now() - 2 * kDayMs, kHeatCell).players, 0);
  EXPECT_EQ(repo->activity("he4000", 0).players, 0);
}

// Heat shows no cells until at least ten installations are counted. Even then a cell needs three
// people.
TEST_P(ServiceTest, HeatHidesSmallCrowdsAndLonelyCells) {
  // Nine people in one cell, one more elsewhere alone, two in a third cell.
  auto ping = [&](int id, double x) { send(installNo(id), {livePing(std::to_string(id), "ooc", x, 10)}); };
  // Seven installations share the cell at x=10, two share x=510, and none reach ten yet.
  for (int id = 1; id <= 7; ++id) ping(id, 10);
  ping(8, 510);
  ping(9, 510);
  auto few = service->heat("he4000", kKorriban, 365);
  EXPECT_EQ(few.players, 9);
  EXPECT_EQ(few.minPlayers, 10);
  EXPECT_TRUE(few.cells.empty());

  ping(10, 1010);
  // Heat answers are cached, so the clock moves past the cache time before the next query sees the
  // tenth player.
  clock.advance(60'000);  // past the answer's cache time
  auto enough = service->heat("he4000", kKorriban, 365);
  EXPECT_EQ(enough.players, 10);
  ASSERT_EQ(enough.cells.size(), 1u);  // the 2-person and 1-person cells stay hidden
  EXPECT_EQ(enough.cells[0].cx, 0);
  EXPECT_EQ(enough.cells[0].people, 7);
  // An eleventh installation raises the x=510 cell to three people, which is enough to show it.
  ping(11, 510);
  clock.advance(60'000);  // past the answer's cache time
  EXPECT_EQ(service->heat("he4000", kKorriban, 365).cells.size(), 2u);
}

// The grid needs ten installations In Character. Out of Character records add nothing, and one
// character counts once per UTC hour of a day.
TEST_P(ServiceTest, ActivityGridIsMondayFirstUtcHoursOfCharacterDays) {
  // Ten characters In Character on Monday 10:xx; three of them again on
  // Sunday 23:xx; an OOC record counts for nothing.
  for (int id = 1; id <= 9; ++id) send(installNo(id), {livePing(std::to_string(id), "ic")});
  // Nine players: below the threshold, so there is no grid.
  auto before = service->activity("he4000", 90);
  EXPECT_FALSE(before.grid);
  EXPECT_EQ(before.players, 9);
  send(installNo(10), {livePing("10", "ic")});
  send(installNo(11), {livePing("11", "ooc")});
  clock.advance(10 * kMinuteMs);
  // A second record in the same hour for character 1 does not add another count.
  send(installNo(1), {livePing("1", "ic")});  // same hour: still one character-day

  // Row 6 column 23 is the Sunday 23:00 hour of the same week, and the three characters fill it.
  clock.freeze(kMonday + 6 * kDayMs + 23 * kHourMs + 5 * kMinuteMs);
  for (int id = 1; id <= 3; ++id) send(installNo(id), {livePing(std::to_string(id), "ic")});
  clock.freeze(kMonday + 7 * kDayMs + 10 * kHourMs + 30 * kMinuteMs);  // next Monday
  send(installNo(1), {livePing("1", "ic")});

  auto a = service->activity("he4000", 90);
  ASSERT_TRUE(a.grid);
  // Row 0 is Monday. Its 10:00 cell gets ten from the first Monday plus character 1 a week later:
  // 11. The total is 11 + 3 = 14.
  EXPECT_EQ((*a.grid)[0][10], 11);  // 10 + 1 the next week
  EXPECT_EQ((*a.grid)[6][23], 3);
  std::int64_t total = 0;
  for (const auto& row : *a.grid)
    for (auto v : row) total += v;
  EXPECT_EQ(total, 14);
  EXPECT_EQ(a.days, 8);  // data since eight (partial) days

  // A window of one day holds only this morning's single character.
  auto recent = service->activity("he4000", 1);
  // A one-day window covers only the last Monday's character 1, which is below the threshold, so
  // there is no grid.
  EXPECT_FALSE(recent.grid);
  EXPECT_EQ(recent.days, 1);
}

// Deleting installation A removes its two characters, their positions, friends and feedback. A
// leave is published only for a character still live.
TEST_P(ServiceTest, DeleteInstallSendsLeaveForLiveCharactersOnly) {
  send(kInstallA, {livePing("1"), livePing("2")});
  send(kInstallA, {livePing("2", "invisible", std::nullopt, std::nullopt, "status")});
  send(kInstallB, {livePing("3")});
  FriendChange f{kInstallA, "he4000", "3", "add"};
  service->setFriend(f);
  service->addFeedback({kInstallA, "0.1.0", "offboarding", {"privacy"}, std::nullopt, std::nullopt});
  sink.messages.clear();

  auto r = service->deleteInstall(kInstallA);
  EXPECT_EQ(r.characters.size(), 2u);
  // Each character's first ping stored one position. The invisible status record added none.
  EXPECT_EQ(r.positions, 2);  // 1 and 2 moved once each before 2 went invisible
  ASSERT_EQ(sink.types(), std::vector<std::string>{"leave"});
  // Character 2 was already invisible, so only 1 is announced as leaving.
  EXPECT_EQ(sink.messages[0].second["key"], "he4000:1");
  EXPECT_EQ(repo->countFriends(kInstallA), 0);
  EXPECT_EQ(repo->countFeedback(kInstallA), 0);
  auto registry = service->registry("he4000");
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[0].key, "he4000:3");
  // The characters are free again at once.
  EXPECT_TRUE(send(kInstallC, {livePing("1")}).conflicts.empty());
}

// A sighting counts only when its observer (`seenBy`) is not another installation's character. "1"
// belongs to A, so B's report through it is dropped, while "2" is accepted.
TEST_P(ServiceTest, SightingsRespectObserverOwnershipAndRetention) {
  send(kInstallA, {livePing("1")});
  PingBatch b = batchOf(kInstallB, {});
  b.sightings.push_back({"he4000", "1", "77", "Seen", std::nullopt, 1, 2, 3, 1000, std::nullopt});
  b.sightings.push_back({"he4000", "2", "77", "Seen", std::nullopt, 1, 2, 3, 1000, std::nullopt});
  EXPECT_EQ(service->ingest(b).sightings, 1u);  // B cannot report as A's character 1
  EXPECT_EQ(repo->countSightings(), 1);
  // Retention counts from when the sighting was stored, not its logTs of 1000. It survives exactly
  // 14 days and is purged one millisecond later.
  clock.advance(14 * kDayMs);
  EXPECT_EQ(service->purgeSightings(), 0);
  clock.advance(1);
  EXPECT_EQ(service->purgeSightings(), 1);
}

// A batch yields one delivery, with at most one message per character carrying its final state.
TEST_P(ServiceTest, OneBatchPublishesEachCharacterOnceInOneDelivery) {
  send(kInstallB, {livePing("9")});
  sink = {};
  std::vector<Ping> batch;
  for (int i = 0; i < 2000; ++i) batch.push_back(livePing("1", "ic", i, 0));
  batch.insert(batch.begin() + 10, livePing("2", "ic", 5, 5));
  batch.push_back(livePing("3", "ooc", 7, 7));
  // Character 2 ends the batch invisible. It was not live before, so neither its pings nor a leave
  // are sent.
  batch.push_back(livePing("2", "invisible", std::nullopt, std::nullopt, "status"));  // 2 was never live
  send(kInstallA, batch);
  EXPECT_EQ(sink.deliveries, 1u);
  ASSERT_EQ(sink.messages.size(), 2u);  // 1's final state, then 3; nothing of 2
  EXPECT_EQ(sink.messages[0].second["player"]["key"], "he4000:1");
  // Of 2000 records for character 1, only the last (x=1999) is published.
  EXPECT_EQ(sink.messages[0].second["player"]["x"], 1999.0);
  EXPECT_EQ(sink.messages[1].second["player"]["key"], "he4000:3");

  // A live character that goes invisible and back within one batch stays
  // with its final state; one that ends invisible leaves once.
  sink = {};
  // Character 1 goes invisible and back in one batch, so it is published once with its last state
  // ("ooc"). Character 3 ends invisible and leaves once.
  send(kInstallA, {livePing("1", "invisible", std::nullopt, std::nullopt, "status"), livePing("1", "ooc", 3, 3),
                   livePing("3", "invisible", std::nullopt, std::nullopt, "status")});
  ASSERT_EQ(sink.types(), (std::vector<std::string>{"ping", "leave"}));
  EXPECT_EQ(sink.messages[0].second["player"]["status"], "ooc");
  EXPECT_EQ(sink.messages[1].second["key"], "he4000:3");
}

// With at most three live characters per installation, new ones push out the longest-quiet ones.
// Another installation's character (100) is never affected.
TEST_P(ServiceTest, AnInstallationShowsOnlySoManyLiveCharacters) {
  ServiceOptions options;
  options.maxLivePerInstall = 3;
  start(options);
  send(kInstallB, {livePing("100")});
  send(kInstallA, {livePing("1")});
  clock.advance(kMinuteMs);
  sink = {};
  // A's 1 is quiet for a minute, while the batch brings three, so 1 leaves first and its leave
  // precedes the three pings.
  send(kInstallA, {livePing("2"), livePing("3"), livePing("4")});
  // The longest-quiet character (1) leaves; the batch's three stay.
  EXPECT_EQ(snapshotKeys(), (std::vector<std::string>{"he4000:100", "he4000:2", "he4000:3", "he4000:4"}));
  ASSERT_EQ(sink.types(), (std::vector<std::string>{"leave", "ping", "ping", "ping"}));
  EXPECT_EQ(sink.messages[0].second["key"], "he4000:1");

  // Within one batch the earliest give way, and are never announced.
  sink = {};
  clock.advance(kMinuteMs);
  // Four newcomers for three places: 2, 3 and 4 leave. 5, the earliest in the batch, yields
  // without ever being published.
  send(kInstallA, {livePing("5"), livePing("6"), livePing("7"), livePing("8")});
  EXPECT_EQ(snapshotKeys(), (std::vector<std::string>{"he4000:100", "he4000:6", "he4000:7", "he4000:8"}));
  EXPECT_EQ(sink.types(), (std::vector<std::string>{"leave", "leave", "leave", "ping", "ping", "ping"}));
  // Still in the registry: only the live channel is bounded.
  EXPECT_EQ(service->registry("he4000").size(), 9u);

  // One that was showing and gives way within a batch leaves, after the
  // longest-quiet ones.
  sink = {};
  clock.advance(kMinuteMs);
  // 6 was showing and is the earliest in this batch, so it yields. Its leave comes after those of
  // 7 and 8, which had been quiet longer.
  send(kInstallA, {livePing("6"), livePing("9"), livePing("10"), livePing("11")});
  EXPECT_EQ(snapshotKeys(), (std::vector<std::string>{"he4000:10", "he4000:100", "he4000:11", "he4000:9"}));
  ASSERT_EQ(sink.types(), (std::vector<std::string>{"leave", "leave", "leave", "ping", "ping", "ping"}));
  EXPECT_EQ(sink.messages[0].second["key"], "he4000:7");
  EXPECT_EQ(sink.messages[1].second["key"], "he4000:8");
  EXPECT_EQ(sink.messages[2].second["key"], "he4000:6");

  // A restarted server keeps the bound too (which of one moment's
  // characters stay is not remembered).
  start(options);
  auto keys = snapshotKeys();
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "he4000:100"), 1);
}

// Each path for an invisible record, whether live or history and in a historical batch or not,
// must leave heat empty.
TEST_P(ServiceTest, InvisibleRecordsNeverStoreAPositionWhateverThePath) {
  struct Case {
    const char* name;
    std::string kind;
    std::optional<std::string> status;
    bool historical;
  };
  const Case cases[] = {
      {"history record marked invisible", "history", "invisible", false},
      {"history record marked invisible in a historical batch", "history", "invisible", true},
      {"invisible move in a historical batch", "move", "invisible", true},
      {"invisible live move", "move", "invisible", false},
  };
  int id = 1;
  for (const auto& c : cases) {
    // A fresh character id per case means one case's stored data cannot mask another's.
    auto p = livePing(std::to_string(id++), "ic", 300, 300, c.kind);
    p.status = c.status;
    p.logTs = static_cast<double>(clock.now() - kHourMs);
    p.raw = "the raw line";
    send(kInstallA, {p}, c.historical);
    EXPECT_EQ(repo->heat("he4000", kKorriban, 0, kHeatCell).players, 0) << c.name;
  }
  // History of a shared character still feeds heat.
  auto h = livePing("50", "ic", 300, 300, "history");
  h.status.reset();
  h.logTs = static_cast<double>(clock.now() - kHourMs);
  send(kInstallA, {h}, true);
  EXPECT_EQ(repo->heat("he4000", kKorriban, 0, kHeatCell).players, 1);
}

// One installation with 40 characters in one cell counts as one player, for heat and activity
// alike.
TEST_P(ServiceTest, HeatAndActivityThresholdsCountInstallationsNotCharacters) {
  // One installation replays twenty made-up characters through one cell.
  std::vector<Ping> fakes;
  for (int i = 1; i <= 20; ++i) {
    auto p = livePing(std::to_string(1000 + i), "ic", 10, 10, "history");
    p.status.reset();
    p.logTs = static_cast<double>(clock.now() - kDayMs);
    fakes.push_back(p);
  }
  send(kInstallA, fakes, true);
  for (int i = 1; i <= 20; ++i) send(kInstallA, {livePing(std::to_string(2000 + i), "ic", 10, 10)});
  auto heat = service->heat("he4000", kKorriban, 365);
  EXPECT_EQ(heat.players, 1);
  EXPECT_TRUE(heat.cells.empty());
  auto activity = service->activity("he4000", 90);
  EXPECT_EQ(activity.players, 1);
  EXPECT_FALSE(activity.grid);

  // Ten installations: a planet; a cell needs three of them.
  for (int n = 1; n <= 9; ++n) send(installNo(n), {livePing(std::to_string(n), "ic", n <= 2 ? 10 : 510, 10)});
  // Moves past the heat cache time so the new installations are counted.
  clock.advance(60'000);
  heat = service->heat("he4000", kKorriban, 365);
  EXPECT_EQ(heat.players, 10);
  ASSERT_EQ(heat.cells.size(), 2u);
  EXPECT_EQ(heat.cells[0].people, 3);  // A and two others, whatever A's characters
  EXPECT_EQ(heat.cells[1].people, 7);
  EXPECT_TRUE(service->activity("he4000", 90).grid);
}

// Each address may bring two new installations and four new characters a day. A refused batch
// stores none of its characters.
TEST_P(ServiceTest, AnAddressBringsOnlySoManyNewInstallationsAndCharactersADay) {
  ServiceOptions options;
  options.newInstallsPerAddressDay = 2;
  options.newCharactersPerAddressDay = 4;
  start(options);
  const std::string home = "203.0.113.7", other = "198.51.100.1";
  struct Step {
    const std::string* install;
    std::vector<std::string> ids;
    const std::string* address;
    bool refused;
  };
  // The running count for home goes: A brings 1 install and 2 characters. B makes 2 installs and 3
  // characters. C would be a third install, so it is refused. A's 5 and 6 would make five
  // characters, so both are refused. A's 5 alone is the fourth character. The other address counts
  // separately.
  const Step steps[] = {
      {&kInstallA, {"1", "2"}, &home, false},
      {&kInstallA, {"1", "2"}, &home, false},       // nothing new
      {&kInstallB, {"3"}, &home, false},            // second installation, fourth... third character
      {&kInstallC, {"4"}, &home, true},             // a third installation
      {&kInstallA, {"5", "6"}, &home, true},        // would be the fifth character
      {&kInstallA, {"5"}, &home, false},            // the fourth
      {&kInstallC, {"4", "7"}, &other, false},      // another address has its own count
  };
  int i = 0;
  for (const auto& s : steps) {
    std::vector<Ping> pings;
    for (const auto& id : s.ids) pings.push_back(livePing(id));
    auto r = send(*s.install, pings, false, *s.address);
    EXPECT_EQ(r.quotaExceeded, s.refused) << "step " << i;
    if (s.refused) {
      // Only the last id is checked. For the two-character step, that shows the refusal held back
      // the whole batch.
      EXPECT_FALSE(repo->findCharacter("he4000:" + s.ids.back())) << "step " << i;
    }
    ++i;
  }
  // A new day starts a new count.
  clock.advance(kDayMs);
  // A day later, home's counts start over.
  EXPECT_FALSE(send(installNo(77), {livePing("8")}, false, home).quotaExceeded);
}

// A conflict is reported only for a character that is listed. The exception is an installation
// that shared it before, which is told.
TEST_P(ServiceTest, ConflictsRevealNothingAboutCharactersTheAskerNeverShared) {
  // 1: shown by A. 2: A's, invisible now. 3: B shared it before A took over, now invisible.
  send(kInstallA, {livePing("1"), livePing("2")});
  send(kInstallA, {livePing("2", "invisible", std::nullopt, std::nullopt, "status")});
  send(kInstallB, {livePing("3")});
  // After the ownership window, A takes 3 from B and hides it. A then renews 1 and hides 2 again,
  // so both stay owned after the jump.
  clock.advance(kOwnershipMs);
  send(kInstallA, {livePing("3")});
  send(kInstallA, {livePing("3", "invisible", std::nullopt, std::nullopt, "status")});
  send(kInstallA, {livePing("1")});  // keeps 1 and 2 owned after the jump
  send(kInstallA, {livePing("2", "invisible", std::nullopt, std::nullopt, "status")});

  // A history record with no status and no position.
  auto history = [](const std::string& id) {
    auto p = livePing(id, "ic", 10, 10, "history");
    p.status.reset();
    p.x.reset();
    p.y.reset();
    return p;
  };
  struct Case {
    const char* name;
    const std::string* install;
    Ping ping;
    bool historical;
    bool conflict;
  };
  // Only a live claim on listed character 1, and B's live claim on the character it shared before,
  // report a conflict. Every other refusal stays silent.
  const Case cases[] = {
      {"live claim on a listed character", &kInstallC, livePing("1"), false, true},
      {"live claim on an invisible character", &kInstallC, livePing("2"), false, false},
      {"history without a position", &kInstallC, history("2"), true, false},
      {"history of a listed character", &kInstallC, history("1"), true, false},
      {"invisible status record", &kInstallC, livePing("2", "invisible", std::nullopt, std::nullopt, "status"), false, false},
      {"its former owner", &kInstallB, livePing("3"), false, true},
  };
  for (const auto& c : cases) {
    auto r = send(*c.install, {c.ping}, c.historical);
    EXPECT_EQ(!r.conflicts.empty(), c.conflict) << c.name;
    // Whether a conflict is reported or not, no record is applied.
    EXPECT_EQ(r.pings, 0u) << c.name;  // refused either way
  }
}

// The registry body is computed once and returned again until it changes. Expiry after 30 days
// without a record changes it with no ingest needed.
TEST_P(ServiceTest, RegistryExpiresAndItsAnswerIsReusedUntilAChange) {
  send(kInstallA, {livePing("1")});
  auto first = service->registryBody("he4000");
  EXPECT_EQ(service->registryBody("he4000"), first);  // the same computed answer
  EXPECT_EQ(json::parse(*first)["characters"].size(), 1u);
  send(kInstallB, {livePing("2")});
  auto second = service->registryBody("he4000");
  EXPECT_NE(second, first);
  EXPECT_EQ(json::parse(*second)["characters"].size(), 2u);

  // Character 1's last record stays at time 0 while 2 is renewed. At exactly 30 days, 1 drops out
  // of both the body and the registry.
  clock.advance(30 * kDayMs - kMinuteMs);
  send(kInstallB, {livePing("2")});
  EXPECT_EQ(json::parse(*service->registryBody("he4000"))["characters"].size(), 2u);
  clock.advance(kMinuteMs);  // 30 days after character 1's last record
  auto left = json::parse(*service->registryBody("he4000"))["characters"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["key"], "he4000:2");
  EXPECT_EQ(service->registry("he4000").size(), 1u);
}

// Holdings cover only the asking installation: its characters with position and sighting counts,
// and its friends.
TEST_P(ServiceTest, HoldingsAreTheAskingInstallationsOnly) {
  send(kInstallA, {livePing("1"), livePing("1", "ic", 300, 300)});
  PingBatch b = batchOf(kInstallA, {});
  b.sightings.push_back({"he4000", "1", "77", "Seen", std::nullopt, 1, 2, 3, 1000, std::nullopt});
  service->ingest(b);
  service->setFriend({kInstallA, "he4000", "9", "add"});
  send(kInstallB, {livePing("2")});

  auto mine = service->holdings(kInstallA);
  ASSERT_EQ(mine.characters.size(), 1u);
  EXPECT_EQ(mine.characters[0].characterId, "1");
  // The two pings in A's first batch each stored a position.
  EXPECT_EQ(mine.characters[0].positions.count, 2);
  EXPECT_EQ(mine.characters[0].positions.newest, clock.now());
  // The sighting counts under character 1 because 1 was its observer.
  EXPECT_EQ(mine.characters[0].sightings.count, 1);
  ASSERT_EQ(mine.friends.size(), 1u);
  auto theirs = service->holdings(kInstallB);
  ASSERT_EQ(theirs.characters.size(), 1u);
  EXPECT_EQ(theirs.characters[0].characterId, "2");
  EXPECT_TRUE(theirs.friends.empty());
  EXPECT_TRUE(service->holdings(kInstallC).characters.empty());
}

// Health reports the storage error of the last failed write until a write succeeds, and reports a
// missing database file at once.
TEST_P(ServiceTest, HealthSaysWhatIsWrongWithStorage) {
  auto* sqlite = dynamic_cast<SqliteStore*>(store.get());
  if (!sqlite) GTEST_SKIP() << "faults are made through the SQLite file";
  // Runs SQL through a second SQLite connection to the same file, changing the database under the
  // service.
  auto sql = [&](const char* text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(sqlite->path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, text, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  // A probe write first, so the baseline health is OK.
  service->probeWrite();
  EXPECT_TRUE(service->health().ok);

  // A failed write is reported until a write succeeds again.
  sql("CREATE TRIGGER no_room BEFORE INSERT ON positions BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  EXPECT_THROW(send(kInstallA, {livePing("1")}), std::exception);
  auto broken = service->health();
  EXPECT_FALSE(broken.ok);
  EXPECT_NE(broken.problem.find("disk is full"), std::string::npos) << broken.problem;
  sql("DROP TRIGGER no_room;");
  send(kInstallA, {livePing("1")});
  EXPECT_TRUE(service->health().ok);

  // A database file that is gone is named at once.
  std::filesystem::rename(sqlite->path(), sqlite->path() + ".moved");
  auto gone = service->health();
  EXPECT_FALSE(gone.ok);
  EXPECT_NE(gone.problem.find("missing"), std::string::npos) << gone.problem;
}

// The third and fourth arguments count against the first and second limits, where 0 means no
// limit. For "a", 100 passes the unlimited first limit. A second unit against the limit of 1 is
// refused.
TEST(AddressQuota, UnlimitedWhenZeroAndForRequestsWithoutAddress) {
  AddressQuota quota(0, 1);
  EXPECT_TRUE(quota.admit("a", 0, 100, 1));
  EXPECT_FALSE(quota.admit("a", 0, 0, 1));
  // An empty address is admitted whatever it brings.
  EXPECT_TRUE(quota.admit("", 0, 5, 5));
  AddressQuota local(1, 1, {"127.0.0.1"});
  EXPECT_TRUE(local.admit("127.0.0.1", 0, 5, 5));
  EXPECT_TRUE(local.admit("10.1.1.1", 0, 1, 1));
  EXPECT_FALSE(local.admit("10.1.1.1", 0, 1, 0));
}
