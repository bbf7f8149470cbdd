/*
 * Round-trip and refusal tests for announcements: what writeAnnouncement produces must read back
 * through readAnnouncement field for field. The same document re-spelled by nlohmann::json must
 * read alike. Malformed or off-shape text must throw std::runtime_error. Changes are compared
 * through asJson, which lays each change out as the same fixed-order array that the second test
 * feeds to readAnnouncement as rows, so the tests check that layout as well.
 */
#include "src/announcement.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace presence {
namespace {

using nlohmann::json;

// Every optional field is set. lastActive and ownerSeen differ by 1 so that a swap shows. liveSeq
// exceeds 2^53, so it reads back only if kept as an integer rather than a double.
LiveChange full(const std::string& id) {
  LiveChange c;
  auto& ch = c.character;
  ch.characterId = id;
  ch.server = "he3000";
  ch.key = ch.server + ":" + id;
  ch.installId = "00000000-0000-4000-8000-000000001000";
  ch.name = "Bench" + id;
  ch.cls = "Sage";
  ch.disc = "Seer";
  ch.faction = "rep";
  ch.areaId = "137438953622";
  ch.areaName = "Korriban";
  ch.x = 390.25;
  ch.y = -0.1;
  ch.h = 12;
  ch.status = "ic";
  ch.lfrp = true;
  ch.instance = 3;
  ch.lastActive = 1797450146742;
  ch.ownerSeen = 1797450146743;
  ch.listed = true;
  ch.liveSeq = 9007199254740993;
  return c;
}

// A character that left: everything optional empty.
LiveChange bare(const std::string& id) {
  LiveChange c;
  c.character.characterId = id;
  c.character.server = "sa2000";
  c.character.key = "sa2000:" + id;
  c.character.installId = "i";
  c.character.name = "N";
  c.character.status = "invisible";
  c.leave = true;
  return c;
}

// What a change says: a character that left is named only by key and server.
json asJson(const LiveChange& f) {
  const auto& c = f.character;
  if (f.leave) return json::array({c.key, c.server});
  // Empty optionals become JSON null, so a missing value and a present one always differ.
  auto opt = [](const auto& v) { return v ? json(*v) : json(nullptr); };
  // Position 2 is the name and 19 is liveSeq, the indexes RefusesAnythingElse alters.
  return json::array({c.key, c.characterId, c.name, c.server, opt(c.cls), opt(c.disc), opt(c.faction), opt(c.areaId),
                      opt(c.areaName), c.status, c.lfrp, opt(c.instance), c.lastActive, opt(c.x), opt(c.y), opt(c.h),
                      c.installId, c.ownerSeen, c.listed, c.liveSeq, f.leave});
}

// Field by field, so a failure names what differs.
void expectSame(const std::vector<LiveChange>& got, const std::vector<LiveChange>& want) {
  // ASSERT stops the test on a size mismatch before the loop could index past either vector.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].leave, want[i].leave) << i;
    // Comparing the JSON forms shows both values on failure and compares optionals and doubles by
    // value.
    EXPECT_EQ(asJson(got[i]), asJson(want[i])) << i;
  }
}

std::vector<LiveChange> awkward() {
  // Edge cases: control characters, non-ASCII text, a negative instance, extreme doubles and false
  // flags. One leave still has all its fields set, and asJson reduces it to key and server.
  std::vector<LiveChange> changes = {full("1"), bare("2"), full("3"), full("4")};
  changes[3].leave = true;  // left with all its fields still set
  // A key holding a quote and a backslash, which the writer must escape.
  changes[3].character.key = "he3000:\"4\\";
  changes[0].character.name = "quote\" back\\slash /\n\t\x01\x1f";
  changes[0].character.areaName = "Ünïcødé ✓ 😀";
  changes[2].character.instance = -7;
  changes[2].character.x = 1e-300;
  changes[2].character.y = 1.7976931348623157e308;
  changes[2].character.h = 0;
  changes[2].character.lfrp = false;
  changes[2].character.listed = false;
  return changes;
}

TEST(Announcement, ReadsBackWhatWasWritten) {
  // Covers an empty list, a single full change and the awkward set, each under the same seq and
  // installation.
  for (const auto& changes : {std::vector<LiveChange>{}, std::vector<LiveChange>{full("904000")}, awkward()}) {
    auto text = writeAnnouncement(42, changes, "install-a");
    auto a = readAnnouncement(text);
    EXPECT_EQ(a.seq, 42);
    EXPECT_EQ(a.installId, "install-a");
    expectSame(a.changes, changes);
  }
}

// Any JSON text of the same shape reads alike: another member order, white
// space, and escapes the writer never uses (\u, surrogate pairs, \/).
TEST(Announcement, ReadsTheShapeWhateverTheSpelling) {
  const auto changes = awkward();
  json rows = json::array();
  for (const auto& c : changes) rows.push_back(asJson(c));
  json doc = {{"changes", rows}, {"installId", "install-é"}, {"seq", 7}};
  const std::string spellings[] = {doc.dump(), doc.dump(2), doc.dump(-1, ' ', true),
                                   doc.dump(4, '\t', true)};
  for (const auto& text : spellings) {
    auto a = readAnnouncement(text);
    EXPECT_EQ(a.seq, 7);
    EXPECT_EQ(a.installId, "install-é");
    expectSame(a.changes, changes);
  }
  EXPECT_EQ(readAnnouncement(R"({"seq":1,"installId":"a\/b\u00e9\ud83d\ude00","changes":[]})").installId,
            "a/bé😀");
}

TEST(Announcement, RefusesAnythingElse) {
  // Valid text, cut short and extended by the first two cases.
  const auto good = writeAnnouncement(5, {full("1")}, "i");
  const auto change = asJson(full("1"));
  auto withChange = [](const json& c) { return json{{"seq", 1}, {"installId", "i"}, {"changes", {c}}}.dump(); };
  json shortChange = change, longChange = change, stringSeq = change, numberName = change;
  // Drops the last field, the leave flag.
  shortChange.erase(shortChange.size() - 1);
  longChange.push_back(false);
  // Index 19 is liveSeq, given as text; index 2 is name, given as a number.
  stringSeq[19] = "5";
  numberName[2] = 5;
  const std::pair<const char*, std::string> cases[] = {
      {"cut off", good.substr(0, good.size() - 3)},
      {"text after the end", good + "x"},
      {"no seq", R"({"installId":"i","changes":[]})"},
      {"a member twice", R"({"seq":1,"seq":2,"installId":"i","changes":[]})"},
      {"an unknown member", R"({"seq":1,"installId":"i","changes":[],"more":1})"},
      {"a change one field short", withChange(shortChange)},
      {"a change one field long", withChange(longChange)},
      {"a number as text", withChange(stringSeq)},
      {"text as a number", withChange(numberName)},
      {"a leave without its server", withChange(json::array({"he3000:1"}))},
      {"a leave with a number for its server", withChange(json::array({"he3000:1", 5}))},
      {"a leave with one field more", withChange(json::array({"he3000:1", "he3000", true}))},
      {"a lone surrogate", R"({"seq":1,"installId":"\ud83d","changes":[]})"},
      {"a bad escape", R"({"seq":1,"installId":"\q","changes":[]})"},
      {"an integer with a fraction", R"({"seq":1.5,"installId":"i","changes":[]})"},
      {"not an object", "[]"},
      {"nothing", ""},
  };
  // Streaming what names the failing case in the test output.
  for (const auto& [what, text] : cases) EXPECT_THROW(readAnnouncement(text), std::runtime_error) << what;
}

}  // namespace
}  // namespace presence
