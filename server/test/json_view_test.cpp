/*
 * Checks the JsonView reader and the text-based batch parser against nlohmann, which serves as the
 * reference. The recursive `same` walks nlohmann's parsed value and requires JsonView to hold the
 * same kind and value at every path, reporting the first path that differs. A table of texts fixes
 * which inputs the fast reader must accept; for every text it does accept, nlohmann must accept it
 * too and agree on the result. The batch tests flatten each outcome through `describe`, so the
 * text path and the whole-document path must produce the same batch or the same first bad field
 * and reason. This holds for every field value, every missing field and randomly damaged text.
 */
#include "src/json_view.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "src/validation.hpp"

namespace presence {
namespace {

using nlohmann::json;

// The same value, of the same kind, all the way down.
::testing::AssertionResult same(const JsonValue& v, const json& j, const std::string& at = "$") {
  // Every failure carries the JSON path reached so far, starting at "$", plus nlohmann's own dump
  // of that node, so a mismatch deep in an array or object names exactly where it is.
  auto differ = [&](const std::string& what) {
    return ::testing::AssertionFailure() << at << ": " << what << " (nlohmann has " << j.dump() << ")";
  };
  using T = json::value_t;
  // The switch is on nlohmann's kind, so nlohmann decides what the text means and JsonView must
  // match both the kind and the value.
  switch (j.type()) {
    case T::null:
      return v.is_null() ? ::testing::AssertionSuccess() : differ("not null");
    case T::boolean:
      return v.is_boolean() && v.get<bool>() == j.get<bool>() ? ::testing::AssertionSuccess() : differ("boolean");
    // Signed and unsigned integers are both compared twice, once as int64 and once as double. The
    // double comparison also checks magnitude, which the signed reading alone may not do for
    // "18446744073709551615", a value beyond int64 range.
    case T::number_integer:
    case T::number_unsigned:
      if (!v.is_number_integer()) return differ("not an integer");
      if (v.get<std::int64_t>() != j.get<std::int64_t>()) return differ("another integer");
      if (v.get<double>() != j.get<double>()) return differ("another value as a double");
      return ::testing::AssertionSuccess();
    case T::number_float: {
      // nlohmann reads any text with a fraction or an exponent as a float, "1e5" included.
      // JsonView must therefore give such text a non-integer number too, not an integer.
      if (!v.is_number() || v.is_number_integer()) return differ("not a fraction");
      const double a = v.get<double>(), b = j.get<double>();
      // Bit for bit: -0.0 is not 0.0 here.
      return std::memcmp(&a, &b, sizeof a) == 0 ? ::testing::AssertionSuccess() : differ("another double");
    }
    case T::string:
      return v.is_string() && v.get<std::string>() == j.get<std::string>() ? ::testing::AssertionSuccess()
                                                                            : differ("another string");
    case T::array: {
      // Arrays must match in length before the elements are compared, so a shorter JsonView array
      // fails here rather than by indexing past its end. Element paths read like "$[2]".
      if (!v.is_array() || v.size() != j.size()) return differ("another array");
      for (std::size_t i = 0; i < j.size(); ++i)
        if (auto r = same(v[i], j[i], at + "[" + std::to_string(i) + "]"); !r) return r;
      return ::testing::AssertionSuccess();
    }
    // Objects are checked both ways. Each nlohmann member must be found with an equal value, and
    // each JsonView member must exist in nlohmann. For the duplicate-key case this means `find`
    // must yield the value nlohmann kept.
    case T::object: {
      if (!v.is_object()) return differ("not an object");
      for (const auto& [key, value] : j.items()) {
        const auto* mine = v.find(key);
        if (!mine) return differ("no member " + key);
        if (auto r = same(*mine, value, at + "." + key); !r) return r;
      }
      // The second pass catches members JsonView reports that nlohmann does not have, which the
      // first pass cannot see.
      for (const auto& [key, value] : v.members())
        if (!j.contains(std::string(key))) return differ("extra member " + std::string(key));
      return ::testing::AssertionSuccess();
    }
    // Binary and discarded values never come from parsing text, so reaching this case counts as a
    // mismatch.
    default:
      return differ("a kind nlohmann does not make from text");
  }
}

// A reader may refuse any text and leave it to nlohmann. It may never accept text that nlohmann
// refuses, or read it differently.
TEST(JsonView, ReadsTextAsNlohmannDoesOrLeavesItToIt) {
  struct Case {
    std::string text;
    // When false, refusal is allowed but not required, and anything read must still match
    // nlohmann.
    bool mustRead;  // the fast path must take it (what clients send)
  };
  // Cases cover number edges (int64 and uint64 bounds, out-of-range exponents, leading zeros),
  // literals, escapes, raw byte sequences in strings, whitespace, trailing commas, duplicate keys,
  // trailing content and nesting.
  const Case cases[] = {
      {"0", true}, {"-0", true}, {"17", true}, {"-17", true}, {"12.5", true}, {"-0.0", true}, {"1e5", true},
      {"1E-5", true}, {"1.5e+300", true}, {"9223372036854775807", true}, {"-9223372036854775808", true},
      {"18446744073709551615", true}, {"18446744073709551616", false}, {"-9223372036854775809", false},
      {"1e400", false}, {"-1e400", false}, {"1e-400", false}, {"5e-324", false}, {"01", false}, {"-", false},
      {"1.", false}, {".5", false}, {"+1", false}, {"1e", false}, {"1e+", false}, {"0x10", false},
      {"true", true}, {"false", true}, {"null", true}, {"tru", false}, {"nul", false}, {"True", false},
      {R"("")", true}, {R"("plain")", true}, {R"("esc \" \\ \/ \b \f \n \r \t end")", true},
      {"\"\xC3\x9Cn\xC3\xAF c\xC3\xB8" "d\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80\"", true},
      {R"("\u00e9")", false}, {R"("\ud83d\ude00")", false}, {R"("\ud83d")", false}, {R"("\x")", false},
      {"\"\xC0\xAF\"", false}, {"\"\xC1\xBF\"", false}, {"\"\xE0\x80\xAF\"", false}, {"\"\xED\xA0\x80\"", false},
      {"\"\xF4\x90\x80\x80\"", false}, {"\"\xF5\x80\x80\x80\"", false}, {"\"\xE2\x82\"", false},
      {"\"\x80\"", false}, {"\"\xFF\"", false}, {"\"a\x01" "b\"", false}, {std::string("\"a\0b\"", 5), false},
      {"\"\x7F\"", true}, {"\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"", true},
      {"[]", true}, {"{}", true}, {" \t\n{\"a\" : [ 1 , {\"b\":null} ] }\r\n", true},
      {R"({"a":1,"a":2,"b":[true,false]})", true}, {R"({"a\nb":1,"a\u000ab":2})", false},
      {"[1,2,]", false}, {R"({"a":1,})", false}, {"[1 2]", false}, {R"({"a" 1})", false}, {"{1:2}", false},
      {R"({"a":1} x)", false}, {"\xEF\xBB\xBF{}", false}, {"", false}, {" ", false}, {"[", false},
      {R"("unterminated)", false}, {"[[[[[[[[1]]]]]]]]", true}, {"{} {}", false}, {"/* c */ {}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // With no callback and exceptions turned off, nlohmann returns a discarded value on bad text
    // instead of throwing.
    const auto theirs = json::parse(c.text, nullptr, false);
    const auto mine = JsonView::parse(c.text);
    if (c.mustRead) {
      ASSERT_TRUE(mine.has_value());
    }
    // A text the fast reader refuses needs no comparison, since callers fall back to nlohmann for
    // it.
    if (!mine) continue;
    // If the fast reader read it, nlohmann must accept it too. Otherwise the reader would let
    // through text that the slow path rejects.
    ASSERT_FALSE(theirs.is_discarded()) << "read text nlohmann refuses";
    EXPECT_TRUE(same(mine->root(), theirs));
  }
}

// Every field of a batch, so two batches that differ anywhere differ here.
json describe(const Validated<PingBatch>& v) {
  // An invalid batch is reduced to its field and reason, so both paths must stop at the same first
  // bad field with the same message.
  if (auto bad = std::get_if<InvalidField>(&v)) return {{"invalid", bad->field}, {"reason", bad->reason}};
  const auto& b = std::get<PingBatch>(v);
  // An empty optional becomes null, so a field left out and a field read as null compare alike
  // whenever the batch records them alike.
  auto opt = [](const auto& o) { return o ? json(*o) : json(nullptr); };
  json pings = json::array(), sightings = json::array();
  // Each ping becomes a positional array of every field in a fixed order, so a difference in any
  // single field changes the description.
  for (const auto& p : b.pings)
    pings.push_back({p.kind, p.server, p.characterId, p.characterName, opt(p.cls), opt(p.discipline), opt(p.areaId),
                     opt(p.areaName), opt(p.areaMode), opt(p.x), opt(p.y), opt(p.h), opt(p.heading), opt(p.hp),
                     opt(p.hpMax), opt(p.status), p.lfrp, opt(p.instance), opt(p.logTs), opt(p.raw)});
  for (const auto& s : b.sightings)
    sightings.push_back({s.server, s.seenBy, s.characterId, s.characterName, opt(s.areaId), s.x, s.y, s.h, s.logTs,
                         opt(s.raw)});
  return {{"installId", b.installId}, {"appVersion", b.appVersion}, {"historical", b.historical},
          {"pings", pings}, {"sightings", sightings}};
}

// What the body means read through a whole nlohmann document.
json reference(const std::string& text) {
  // Text nested deeper than kMaxJsonDepth counts as "not JSON" before nlohmann parses it. The text
  // path must answer the same way for such input.
  if (!jsonDepthWithin(text, kMaxJsonDepth)) return "not JSON";
  auto j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return "not JSON";
  return describe(parsePingBatch(j));
}

// An empty result from parsePingBatchText means the text was not readable JSON, which maps to the
// same "not JSON" marker the reference uses.
json fromText(const std::string& text) {
  auto v = parsePingBatchText(text);
  return v ? describe(*v) : json("not JSON");
}

// A batch that validates, holding two identical pings and two identical sightings. Damage is put
// into the second element, so the parser must check beyond index 0.
json goodBatch() {
  json ping = {{"kind", "move"}, {"server", "he4000"}, {"characterId", "690000123"}, {"characterName", "Vex"},
               {"class", "Sorcerer"}, {"discipline", "Madness"}, {"areaId", "137438953622"},
               {"areaName", "Korriban"}, {"areaMode", nullptr}, {"x", 1.5}, {"y", -20}, {"h", 3},
               {"heading", 90}, {"hp", 100}, {"hpMax", 100}, {"status", "ic"}, {"lfrp", false},
               {"instance", 3}, {"logTs", 1700000000000.0}, {"raw", "[12:00:00.000] [@Vex#690000123|(1.5,-20,3,90)]"}};
  json sighting = {{"server", "he4000"}, {"seenBy", "690000123"}, {"characterId", "690000999"},
                   {"characterName", "Other"}, {"areaId", nullptr}, {"x", 1}, {"y", 2}, {"h", 3},
                   {"logTs", 1700000000000.0}, {"raw", nullptr}};
  return {{"installId", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"appVersion", "0.1.0"},
          {"pings", json::array({ping, ping})}, {"sightings", json::array({sighting, sighting})}};
}

// Any value in any field, and any field missing: the same batch or the same
// first bad field with the same reason.
TEST(PingBatchText, MeansWhatTheWholeDocumentMeans) {
  // Both guards must hold, or the comparisons below would only compare refusals: the good body
  // must take the fast path and also validate.
  const json good = goodBatch();
  ASSERT_TRUE(JsonView::parse(good.dump()).has_value());
  ASSERT_TRUE(std::holds_alternative<PingBatch>(*parsePingBatchText(good.dump())));
  EXPECT_EQ(fromText(good.dump()), reference(good.dump()));

  // Values span every JSON kind, the int64 and uint64 extremes, huge and negative-zero doubles,
  // empty and very long strings, escaped characters and small containers.
  const json values[] = {nullptr, true, false, 0, -1, 1, 3, 7, 1.5, -0.0, 1e300, -1e300, std::uint64_t{18446744073709551615u},
                         std::int64_t{-9223372036854775807 - 1}, 1700000000000.0, 4102444800001.0, "", "x", "he4000",
                         "0", "01", "690000123", "ic", "invisible", "history", std::string(3000, 'a'), "a\tb", "a\nb",
                         "\xC3\xA9", "quote\" back\\slash", json::array(), json::array({1}), json::object(),
                         json{{"k", 1}}};
  std::size_t compared = 0;
  // `check` dumps the body so both paths read identical text. It also counts the calls so the end
  // of the test can prove the loops ran.
  auto check = [&](const json& body) {
    const auto text = body.dump();
    EXPECT_EQ(fromText(text), reference(text)) << text.substr(0, 300);
    ++compared;
  };
  // Every top-level field is replaced by each value in turn and then removed.
  for (const auto& [field, _] : good.items()) {
    for (const auto& v : values) {
      json b = good;
      b[field] = v;
      check(b);
    }
    json b = good;
    b.erase(field);
    check(b);
  }
  // Fields are taken from element 0 but changed in element 1, the second record of each list.
  for (const char* list : {"pings", "sightings"}) {
    for (const auto& [field, _] : good[list][0].items()) {
      for (const auto& v : values) {
        json b = good;
        b[list][1][field] = v;
        check(b);
      }
      json b = good;
      b[list][1].erase(field);
      check(b);
    }
  }
  // 34 fields (4 top-level, 20 per ping, 10 per sighting) times 35 variants (34 values plus
  // removal) gives 1190 comparisons.
  EXPECT_GT(compared, 1000u);
}

// Text damaged anywhere: refused alike, or read alike.
TEST(PingBatchText, DamagedTextIsReadAsTheWholeDocumentReadsIt) {
  // Random damage to the good text, compared the same way. The seed fixes the sequence, so a
  // failure repeats.
  const std::string good = goodBatch().dump();
  const std::string inserts[] = {"\"", "\\", "{", "}", "[", "]", ",", ":", "0", "-", ".", "e", " ", "t", "n",
                                 "\x01", "\xC3\xA9", "\xC3", "\xED\xA0\x80", "\\u00e9", "\\n", "1e999", "{}"};
  std::mt19937 rng(20261216);
  int readFast = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text = good;
    // Each text gets one to three edits: delete 1–4 bytes, insert a token from `inserts`, or copy
    // 1–12 of its own bytes to another place.
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const auto at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text.erase(at, 1 + rng() % 4); break;
        case 1: text.insert(at, inserts[rng() % std::size(inserts)]); break;
        default: text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 12));
      }
      // Deletions can empty the text. Resetting it to "{" keeps the `rng() % text.size()` at the
      // next step from dividing by zero.
      if (text.empty()) text = "{";
    }
    // Counts damaged texts the fast reader still accepted. The final bound shows the fast path
    // itself was exercised, not just the fallback.
    readFast += JsonView::parse(text).has_value();
    EXPECT_EQ(fromText(text), reference(text)) << text;
  }
  // Most single damage leaves text a parser can still read.
  EXPECT_GT(readFast, 100);
}

}  // namespace
}  // namespace presence
