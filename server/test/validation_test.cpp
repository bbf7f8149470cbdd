/*
 * Tests the JSON validators for ping batches, friend changes and feedback. Each parser returns
 * either the parsed value or an InvalidField naming the first rejected field as a path such as
 * pings[0].x. Most cases start from a known-good body and replace one field through a JSON
 * pointer, so any rejection can only come from that field. The file also checks that the compiled
 * field-limit table matches the shared limits file and is enforced field by field, and that
 * nesting depth is checked on raw text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <limits>
#include <set>

#include "src/field_limits.hpp"

#include "src/validation.hpp"

using nlohmann::json;
using namespace presence;

namespace {

// Every field a move ping can carry, with valid values; areaMode is null to show that it is
// nullable.
json goodPing() {
  return {{"kind", "move"},       {"server", "he4000"},   {"characterId", "690000123"},
          {"characterName", "Vex"}, {"class", "Sorcerer"}, {"discipline", "Madness"},
          {"areaId", "137438953622"}, {"areaName", "Korriban"}, {"areaMode", nullptr},
          {"x", 1.5},             {"y", -20},             {"h", 3},
          {"heading", 90},        {"hp", 100},            {"hpMax", 100},
          {"status", "ic"},       {"lfrp", false},        {"instance", 3},
          {"logTs", 1700000000000.0}, {"raw", "[12:00:00.000] [@Vex#690000123|(1.5,-20,3,90)|(100/100)] ..."}};
}

// areaId and raw are null, which the validator must accept for sightings.
json goodSighting() {
  return {{"server", "he4000"}, {"seenBy", "690000123"}, {"characterId", "690000999"},
          {"characterName", "Other"}, {"areaId", nullptr}, {"x", 1}, {"y", 2}, {"h", 3},
          {"logTs", 1700000000000.0}, {"raw", nullptr}};
}

json goodBatch() {
  return {{"installId", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"appVersion", "0.1.0"},
          {"pings", json::array({goodPing()})}, {"sightings", json::array({goodSighting()})}};
}

// Collapses success to "" so one string comparison covers both accepted and rejected bodies.
std::string fieldOf(const Validated<PingBatch>& v) {
  auto bad = std::get_if<InvalidField>(&v);
  return bad ? bad->field : "";
}

}  // namespace

TEST(PingBatchValidation, AcceptsWhatTheClientSends) {
  auto v = parsePingBatch(goodBatch());
  ASSERT_EQ(fieldOf(v), "");
  const auto& b = std::get<PingBatch>(v);
  EXPECT_EQ(b.pings.at(0).key(), "he4000:690000123");
  EXPECT_EQ(b.pings.at(0).instance, 3);
  EXPECT_FALSE(b.historical);
  EXPECT_EQ(b.sightings.at(0).seenBy, "690000123");

  // History records carry no status; upper-case UUIDs are the same install.
  auto history = goodBatch();
  history["historical"] = true;
  // The upper-case id is accepted and stored in lower case, so both spellings map to one
  // installation.
  history["installId"] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  history["pings"][0]["kind"] = "history";
  history["pings"][0]["status"] = nullptr;
  history["pings"][0]["instance"] = nullptr;
  auto h = parsePingBatch(history);
  ASSERT_EQ(fieldOf(h), "");
  EXPECT_TRUE(std::get<PingBatch>(h).historical);
  EXPECT_EQ(std::get<PingBatch>(h).installId, "0f8fad5b-d9cb-469f-a165-70867728950e");
}

TEST(PingBatchValidation, NamesTheFirstBadField) {
  struct Case {
    // Paths into goodBatch; the index 0 picks the first ping or sighting.
    const char* pointer;  // JSON pointer of the field to replace
    json value;
    const char* field;
  };
  const Case cases[] = {
      {"/installId", "not-a-uuid", "installId"},
      {"/installId", "0f8fad5b-d9cb-469f-a165-70867728950", "installId"},
      {"/appVersion", 1, "appVersion"},
      {"/historical", "yes", "historical"},
      {"/pings", json::object(), "pings"},
      {"/pings/0/kind", "teleport", "pings[0].kind"},
      {"/pings/0/server", "xx4000", "pings[0].server"},
      {"/pings/0/server", "he", "pings[0].server"},
      {"/pings/0/server", "he40a0", "pings[0].server"},
      {"/pings/0/characterId", "12ab", "pings[0].characterId"},
      {"/pings/0/characterId", 12, "pings[0].characterId"},
      {"/pings/0/characterName", "", "pings[0].characterName"},
      {"/pings/0/characterName", std::string(65, 'a'), "pings[0].characterName"},
      {"/pings/0/characterName", "Vex\nEvil", "pings[0].characterName"},
      {"/pings/0/areaId", "Korriban", "pings[0].areaId"},
      {"/pings/0/x", "1.5", "pings[0].x"},
      {"/pings/0/h", true, "pings[0].h"},
      {"/pings/0/status", "away", "pings[0].status"},
      {"/pings/0/status", nullptr, "pings[0].status"},
      {"/pings/0/lfrp", 1, "pings[0].lfrp"},
      {"/pings/0/instance", 0, "pings[0].instance"},
      {"/pings/0/instance", 7, "pings[0].instance"},
      {"/pings/0/instance", 2.5, "pings[0].instance"},
      {"/pings/0/raw", std::string(5000, 'x'), "pings[0].raw"},
      {"/pings/0/raw", "two\nlines", "pings[0].raw"},
      {"/pings/0", "ping", "pings[0]"},
      {"/sightings/0/seenBy", "me", "sightings[0].seenBy"},
      {"/sightings/0/x", nullptr, "sightings[0].x"},
      {"/sightings/0/logTs", nullptr, "sightings[0].logTs"},
      {"/sightings/0/logTs", -1, "sightings[0].logTs"},
      {"/pings/0/logTs", 1e300, "pings[0].logTs"},
      // One spelling per id: aliases would be second registry entries.
      {"/pings/0/server", "he04000", "pings[0].server"},
      {"/pings/0/server", "HE4000", "pings[0].server"},
      {"/pings/0/server", "he9999", "pings[0].server"},
      {"/pings/0/characterId", "0690000123", "pings[0].characterId"},
      {"/pings/0/areaId", "0137438953622", "pings[0].areaId"},
      {"/sightings/0/seenBy", "0690000123", "sightings[0].seenBy"},
      {"/sightings/0/characterId", "00", "sightings[0].characterId"},
  };
  for (const auto& c : cases) {
    auto body = goodBatch();
    // Assigning through a json_pointer replaces the existing value in place, so the rest of the
    // body stays valid.
    body[json::json_pointer(c.pointer)] = c.value;
    EXPECT_EQ(fieldOf(parsePingBatch(body)), c.field) << c.pointer << " = " << c.value.dump();
  }
  // A top-level value that is not an object is reported as "body".
  EXPECT_EQ(fieldOf(parsePingBatch(json::array())), "body");
}

TEST(PingBatchValidation, RejectsNonFiniteNumbers) {
  // The JSON parser already refuses overflowing literals; this guards values
  // that reach validation by any other road.
  EXPECT_TRUE(json::parse("[1e999]", nullptr, false).is_discarded());
  // Infinity and NaN are put straight into json values, which bypasses the parser, to check both a
  // coordinate and a timestamp.
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    auto body = goodBatch();
    body["sightings"][0]["x"] = bad;
    EXPECT_EQ(fieldOf(parsePingBatch(body)), "sightings[0].x");
    body = goodBatch();
    body["pings"][0]["logTs"] = bad;
    EXPECT_EQ(fieldOf(parsePingBatch(body)), "pings[0].logTs");
  }
}

TEST(PingBatchValidation, BatchSizeLimits) {
  auto body = goodBatch();
  body["pings"] = json::array();
  // The exact maximum of pings and sightings is accepted; one ping more is rejected, and the error
  // names the whole array rather than an element.
  for (std::size_t i = 0; i < kMaxPingsPerBatch; ++i) body["pings"].push_back(goodPing());
  body["sightings"] = json::array();
  for (std::size_t i = 0; i < kMaxSightingsPerBatch; ++i) body["sightings"].push_back(goodSighting());
  EXPECT_EQ(fieldOf(parsePingBatch(body)), "");
  body["pings"].push_back(goodPing());
  EXPECT_EQ(fieldOf(parsePingBatch(body)), "pings");
}

TEST(OtherBodies, FriendsAndFeedback) {
  json friendBody = {{"installId", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"server", "he4000"},
                     {"characterId", "42"}, {"action", "add"}};
  EXPECT_TRUE(std::holds_alternative<FriendChange>(parseFriendChange(friendBody)));
  friendBody["action"] = "poke";
  EXPECT_EQ(std::get<InvalidField>(parseFriendChange(friendBody)).field, "action");

  json feedback = {{"installId", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"appVersion", "0.1.0"},
                   {"kind", "offboarding"}, {"reasons", {"quiet", "privacy"}}, {"rating", nullptr},
                   {"comment", nullptr}};
  EXPECT_TRUE(std::holds_alternative<Feedback>(parseFeedback(feedback)));
  feedback["rating"] = 6;
  EXPECT_EQ(std::get<InvalidField>(parseFeedback(feedback)).field, "rating");
  feedback["rating"] = 5;
  feedback["reasons"] = {"quiet", 3};
  // The error names the first reason that is not a string, by its index: here 1.
  EXPECT_EQ(std::get<InvalidField>(parseFeedback(feedback)).field, "reasons[1]");
}

TEST(FieldLimits, TheBuiltTableIsTheSharedFile) {
  std::ifstream in(TOLVEN_FIELD_LIMITS_JSON);
  ASSERT_TRUE(in) << TOLVEN_FIELD_LIMITS_JSON;
  auto file = json::parse(in);
  std::map<std::string, std::size_t> fromFile, built;
  // Only numeric entries are compared, so non-number entries in the file are ignored. Comparing
  // the two maps catches a limit that is missing, extra or different on either side.
  for (const auto& [name, value] : file.items())
    if (value.is_number()) fromFile[name] = value.get<std::size_t>();
  for (const auto& [name, value] : limits::kAll) built[std::string(name)] = value;
  EXPECT_EQ(built, fromFile);
}

TEST(FieldLimits, EveryFieldIsHeldToItsLimit) {
  // Free texts: the limit is accepted, one byte more is refused.
  using Parse = std::function<std::string(const json&)>;
  Parse batch = [](const json& b) { return fieldOf(parsePingBatch(b)); };
  Parse feedback = [](const json& b) {
    auto v = parseFeedback(b);
    auto bad = std::get_if<InvalidField>(&v);
    return bad ? bad->field : std::string();
  };
  json feedbackBody = {{"installId", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"appVersion", "0.1.0"},
                       {"kind", "offboarding"}, {"reasons", {"quiet"}}, {"rating", nullptr}, {"comment", nullptr}};
  struct Text {
    const char* name;
    const char* pointer;
    const char* field;
    bool feedback;
  };
  const Text texts[] = {
      {"characterName", "/pings/0/characterName", "pings[0].characterName", false},
      {"class", "/pings/0/class", "pings[0].class", false},
      {"discipline", "/pings/0/discipline", "pings[0].discipline", false},
      {"areaName", "/pings/0/areaName", "pings[0].areaName", false},
      {"areaMode", "/pings/0/areaMode", "pings[0].areaMode", false},
      {"raw", "/pings/0/raw", "pings[0].raw", false},
      {"appVersion", "/appVersion", "appVersion", false},
      {"feedbackKind", "/kind", "kind", true},
      {"feedbackReason", "/reasons/0", "reasons[0]", true},
      {"feedbackComment", "/comment", "comment", true},
  };
  std::set<std::string> covered;
  // For a name that is not in the table, this records a failure and returns 0, and the loop then
  // goes on.
  auto limitOf = [](const std::string& name) {
    for (const auto& [n, v] : limits::kAll)
      if (n == name) return v;
    ADD_FAILURE() << name << " is not in the table";
    return std::size_t{0};
  };
  for (const auto& t : texts) {
    covered.insert(t.name);
    const auto limit = limitOf(t.name);
    auto body = t.feedback ? feedbackBody : goodBatch();
    const auto& parse = t.feedback ? feedback : batch;
    // A string of exactly the limit must pass; one more byte must name the field.
    body[json::json_pointer(t.pointer)] = std::string(limit, 'a');
    EXPECT_EQ(parse(body), "") << t.name;
    body[json::json_pointer(t.pointer)] = std::string(limit + 1, 'a');
    EXPECT_EQ(parse(body), t.field) << t.name;
  }

  // Ids and closed vocabularies: every allowed value fits, nothing longer passes.
  covered.insert({"server", "characterId", "status", "kind", "friendAction"});
  for (const auto& server : defaultGameServers()) EXPECT_LE(server.size(), limits::kServer) << server;
  // An id of kCharacterId nines passes isDecimalId; one digit more fails.
  EXPECT_TRUE(isDecimalId(std::string(limits::kCharacterId, '9')));
  EXPECT_FALSE(isDecimalId(std::string(limits::kCharacterId + 1, '9')));
  for (const char* status : {"ic", "ooc", "invisible"}) EXPECT_LE(std::strlen(status), limits::kStatus);
  for (const char* kind : {"login", "area", "move", "status", "heartbeat", "history"})
    EXPECT_LE(std::strlen(kind), limits::kKind);
  for (const char* action : {"add", "remove"}) EXPECT_LE(std::strlen(action), limits::kFriendAction);

  // A field added to the table must be enforced here too.
  for (const auto& [name, value] : limits::kAll) EXPECT_TRUE(covered.count(std::string(name))) << name;
}

TEST(JsonDepth, DeepNestingIsRefusedBeforeParsing) {
  const struct {
    std::string text;
    bool within;
  } cases[] = {
      {goodBatch().dump(), true},
      {std::string(8, '[') + std::string(8, ']'), true},
      {std::string(9, '[') + std::string(9, ']'), false},
      {std::string(4'000'000, '['), false},
      {R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[["})", true},       // brackets inside a string
      {R"({"a":"\"[[[[[[[[[[[[[[[[[[[[[[[[[["})", true},    // after an escaped quote, still inside
      {R"({"a":"\\","b":)" + std::string(9, '['), false},  // an escaped backslash ends the string
  };
  for (const auto& c : cases) EXPECT_EQ(jsonDepthWithin(c.text, 8), c.within) << c.text.substr(0, 60);
}
