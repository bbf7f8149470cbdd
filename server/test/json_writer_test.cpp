/*
 * Writes values through JsonWriter and parses the output back with nlohmann. Strings with quotes,
 * backslashes, control and non-ASCII bytes must survive, and doubles must round-trip exactly. An
 * int64 beyond double precision must be kept. Nested objects and arrays with optional fields must
 * come out with commas and nulls in the right places.
 */
#include "src/json_writer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace presence {
namespace {

using nlohmann::json;

// What the writer produced must read back as the value meant, whatever the
// text inside: quotes, backslashes, control characters, non-ASCII.
TEST(JsonWriter, WritesTextThatReadsBackAsWritten) {
  const std::string texts[] = {"", "plain", "quote\" and \\ backslash", "tab\tnew\nline\x01\x1f", "Ünïcødé ✓ ☃",
                               "</script>"};
  for (const auto& t : texts) {
    JsonWriter w;
    w.beginObject().field("t", t).endObject();
    // `out` is the writer's accumulated text. Reading "t" back and comparing it with the input
    // shows the escaping was correct.
    EXPECT_EQ(json::parse(w.out).at("t").get<std::string>(), t) << w.out;
  }
}

TEST(JsonWriter, NumbersKeepTheirValue) {
  const double doubles[] = {0.0, -0.5, 0.1, 1e-300, 123456.789, -2.125, 1.7976931348623157e308};
  for (double d : doubles) {
    JsonWriter w;
    w.beginArray().value(d).endArray();
    // Exact equality requires the writer to emit enough digits for each double to parse back
    // bit-for-bit, including the largest finite double.
    EXPECT_EQ(json::parse(w.out).at(0).get<double>(), d) << w.out;
  }
  JsonWriter w;
  // 9007199254740993 is 2^53+1, which no double holds. Writing it through a double would yield a
  // different integer.
  w.beginArray().value(std::int64_t{9007199254740993}).value(-7).endArray();
  EXPECT_EQ(json::parse(w.out), json::parse("[9007199254740993,-7]"));
}

TEST(JsonWriter, NestsWithCommasWhereTheyBelong) {
  JsonWriter w;
  // An empty optional is expected to come out as null, and a present one as its value.
  std::optional<std::string> none;
  std::optional<double> some = 2.5;
  w.beginObject().field("a", 1).key("list").beginArray();
  w.beginArray().beginObject().field("x", some).field("n", none).endObject().value(true).endArray();
  w.beginArray().beginObject().endObject().value(false).endArray();
  w.endArray().field("z", "end").endObject();
  EXPECT_EQ(json::parse(w.out),
            json::parse(R"({"a":1,"list":[[{"x":2.5,"n":null},true],[{},false]],"z":"end"})"));
}

}  // namespace
}  // namespace presence
