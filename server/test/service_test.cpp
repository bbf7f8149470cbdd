// Presence rules over a real SQLite file and a frozen clock.
#include <gtest/gtest.h>

#include "src/presence_service.hpp"
#include "test/test_backends.hpp"

using namespace presence;
using namespace presence::testing;
using nlohmann::json;

namespace {

struct RecordingSink : LiveSink {
  std::vector<std::pair<std::string, json>> messages;
  void publish(const std::string& server, const LiveMessage& m) override {
    messages.emplace_back(server, json::parse(*m));
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& [s, m] : messages) out.push_back(m["type"]);
    return out;
  }
};

// 2025-01-06 was a Monday; 00:00 UTC.
constexpr TimeMs kMonday = 1736121600000;

class ServiceTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    clock.freeze(kMonday + 10 * kHourMs);
    store = makeStore(GetParam());
    if (!store) GTEST_SKIP() << GetParam() << " is not available (set TOLVEN_TEST_POSTGRES_URL)";
    repo = store->open();
    service = std::make_unique<PresenceService>(*repo, clock);
    service->setSink(&sink);
  }

  IngestResult send(const std::string& install, std::vector<Ping> pings, bool historical = false) {
    return service->ingest(batchOf(install, std::move(pings), historical));
  }

  json snapshot(const std::string& server = "he4000") {
    json out;
    service->subscribe(server, [&](const LiveMessage& m) { out = json::parse(*m); });
    return out;
  }

  std::unique_ptr<TestStore> store;
  Clock clock;
  std::unique_ptr<Repository> repo;
  std::unique_ptr<PresenceService> service;
  RecordingSink sink;
};

}  // namespace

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

TEST_P(ServiceTest, OwnershipAndTakeoverAfterTwentyFourHours) {
  struct Step {
    TimeMs advance;
    const std::string* install;
    bool historical;
    bool conflict;
    const std::string* ownerAfter;
  };
  const Step steps[] = {
      {0, &kInstallA, false, false, &kInstallA},            // first sharer owns it
      {kHourMs, &kInstallB, false, true, &kInstallA},       // another install is refused
      {kHourMs, &kInstallB, true, true, &kInstallA},        // history too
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
    EXPECT_EQ(repo->findCharacter("he4000:42")->installId, *s.ownerAfter) << "step " << i;
    ++i;
  }
}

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
  EXPECT_EQ(sink.types(), std::vector<std::string>{"ping"});
  EXPECT_EQ(sink.messages[0].second["player"]["key"], "he4000:2");
}

TEST_P(ServiceTest, InvisibleLeavesAndKeepsNothingPositional) {
  send(kInstallA, {livePing("7")});
  auto gone = livePing("7", "invisible", 555, 666, "status");
  send(kInstallA, {gone});
  EXPECT_EQ(sink.types(), (std::vector<std::string>{"ping", "leave"}));
  EXPECT_EQ(sink.messages[1].second, (json{{"type", "leave"}, {"key", "he4000:7"}}));
  EXPECT_TRUE(service->registry("he4000").empty());
  EXPECT_EQ(snapshot()["players"], json::array());
  auto stored = repo->findCharacter("he4000:7");
  EXPECT_FALSE(stored->x || stored->y || stored->areaId);
  // Only the first, visible position reached the heat data.
  EXPECT_EQ(repo->heat("he4000", kKorriban, 0, kHeatCell).cells.at(0).samples, 1);

  // Invisible again: nobody is told twice; the character stays owned.
  send(kInstallA, {gone});
  EXPECT_EQ(sink.messages.size(), 2u);
  EXPECT_EQ(send(kInstallB, {livePing("7")}).conflicts, std::vector<std::string>{"7"});
}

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

TEST_P(ServiceTest, HeatHidesSmallCrowdsAndLonelyCells) {
  // Nine people in one cell, one more elsewhere alone, two in a third cell.
  auto ping = [&](int id, double x) {
    send(id % 2 ? kInstallA : kInstallB, {livePing(std::to_string(id), "ooc", x, 10)});
  };
  for (int id = 1; id <= 7; ++id) ping(id, 10);
  ping(8, 510);
  ping(9, 510);
  auto few = service->heat("he4000", kKorriban, 365);
  EXPECT_EQ(few.players, 9);
  EXPECT_EQ(few.minPlayers, 10);
  EXPECT_TRUE(few.cells.empty());

  ping(10, 1010);
  auto enough = service->heat("he4000", kKorriban, 365);
  EXPECT_EQ(enough.players, 10);
  ASSERT_EQ(enough.cells.size(), 1u);  // the 2-person and 1-person cells stay hidden
  EXPECT_EQ(enough.cells[0].cx, 0);
  EXPECT_EQ(enough.cells[0].people, 7);
  ping(11, 510);
  EXPECT_EQ(service->heat("he4000", kKorriban, 365).cells.size(), 2u);
}

TEST_P(ServiceTest, ActivityGridIsMondayFirstUtcHoursOfCharacterDays) {
  // Ten characters In Character on Monday 10:xx; three of them again on
  // Sunday 23:xx; an OOC record counts for nothing.
  for (int id = 1; id <= 9; ++id) send(kInstallA, {livePing(std::to_string(id), "ic")});
  auto before = service->activity("he4000", 90);
  EXPECT_FALSE(before.grid);
  EXPECT_EQ(before.players, 9);
  send(kInstallA, {livePing("10", "ic"), livePing("11", "ooc")});
  clock.advance(10 * kMinuteMs);
  send(kInstallA, {livePing("1", "ic")});  // same hour: still one character-day

  clock.freeze(kMonday + 6 * kDayMs + 23 * kHourMs + 5 * kMinuteMs);
  for (int id = 1; id <= 3; ++id) send(kInstallA, {livePing(std::to_string(id), "ic")});
  clock.freeze(kMonday + 7 * kDayMs + 10 * kHourMs + 30 * kMinuteMs);  // next Monday
  send(kInstallA, {livePing("1", "ic")});

  auto a = service->activity("he4000", 90);
  ASSERT_TRUE(a.grid);
  EXPECT_EQ((*a.grid)[0][10], 11);  // 10 + 1 the next week
  EXPECT_EQ((*a.grid)[6][23], 3);
  std::int64_t total = 0;
  for (const auto& row : *a.grid)
    for (auto v : row) total += v;
  EXPECT_EQ(total, 14);
  EXPECT_EQ(a.days, 8);  // data since eight (partial) days

  // A window of one day holds only this morning's single character.
  auto recent = service->activity("he4000", 1);
  EXPECT_FALSE(recent.grid);
  EXPECT_EQ(recent.days, 1);
}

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
  EXPECT_EQ(r.positions, 2);  // 1 and 2 moved once each before 2 went invisible
  ASSERT_EQ(sink.types(), std::vector<std::string>{"leave"});
  EXPECT_EQ(sink.messages[0].second["key"], "he4000:1");
  EXPECT_EQ(repo->countFriends(kInstallA), 0);
  EXPECT_EQ(repo->countFeedback(kInstallA), 0);
  auto registry = service->registry("he4000");
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[0].key, "he4000:3");
  // The characters are free again at once.
  EXPECT_TRUE(send(kInstallC, {livePing("1")}).conflicts.empty());
}

TEST_P(ServiceTest, SightingsRespectObserverOwnershipAndRetention) {
  send(kInstallA, {livePing("1")});
  PingBatch b = batchOf(kInstallB, {});
  b.sightings.push_back({"he4000", "1", "77", "Seen", std::nullopt, 1, 2, 3, 1000, std::nullopt});
  b.sightings.push_back({"he4000", "2", "77", "Seen", std::nullopt, 1, 2, 3, 1000, std::nullopt});
  EXPECT_EQ(service->ingest(b).sightings, 1u);  // B cannot report as A's character 1
  EXPECT_EQ(repo->countSightings(), 1);
  clock.advance(14 * kDayMs);
  EXPECT_EQ(service->purgeSightings(), 0);
  clock.advance(1);
  EXPECT_EQ(service->purgeSightings(), 1);
}
