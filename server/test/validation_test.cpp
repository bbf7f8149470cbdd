#include <gtest/gtest.h>

#include <limits>

#include "src/validation.hpp"

using nlohmann::json;
using namespace presence;

namespace {

json goodPing() {
  return {{"kind", "move"},       {"server", "he4000"},   {"characterId", "690000123"},
          {"characterName", "Vex"}, {"class", "Sorcerer"}, {"discipline", "Madness"},
          {"areaId", "137438953622"}, {"areaName", "Korriban"}, {"areaMode", nullptr},
          {"x", 1.5},             {"y", -20},             {"h", 3},
          {"heading", 90},        {"hp", 100},            {"hpMax", 100},
          {"status", "ic"},       {"lfrp", false},        {"instance", 3},
          {"logTs", 1700000000000.0}, {"raw", "[12:00:00.000] [@Vex#690000123|(1.5,-20,3,90)|(100/100)] ..."}};
}

json goodSighting() {
  return {{"server", "he4000"}, {"seenBy", "690000123"}, {"characterId", "690000999"},
          {"characterName", "Other"}, {"areaId", nullptr}, {"x", 1}, {"y", 2}, {"h", 3},
          {"logTs", 1700000000000.0}, {"raw", nullptr}};
}

json goodBatch() {
  return {{"installId", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"appVersion", "0.1.0"},
          {"pings", json::array({goodPing()})}, {"sightings", json::array({goodSighting()})}};
}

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
  };
  for (const auto& c : cases) {
    auto body = goodBatch();
    body[json::json_pointer(c.pointer)] = c.value;
    EXPECT_EQ(fieldOf(parsePingBatch(body)), c.field) << c.pointer << " = " << c.value.dump();
  }
  EXPECT_EQ(fieldOf(parsePingBatch(json::array())), "body");
}

TEST(PingBatchValidation, RejectsNonFiniteNumbers) {
  // The JSON parser already refuses overflowing literals; this guards values
  // that reach validation by any other road.
  EXPECT_TRUE(json::parse("[1e999]", nullptr, false).is_discarded());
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
  EXPECT_EQ(std::get<InvalidField>(parseFeedback(feedback)).field, "reasons[1]");
}
