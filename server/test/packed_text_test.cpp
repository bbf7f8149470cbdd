#include "src/packed_text.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <random>

namespace presence {
namespace {

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

std::string repeatedRecords(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i)
    s += R"(["he3000:)" + std::to_string(900000 + i) + R"(","Bench","Sage","Korriban",false,null,1797450146742],)";
  return s + "]";
}

// Every length modulo 3 (base64's padding), nothing at all, text of every
// kind and bytes deflate cannot shrink come back exactly.
TEST(PackedText, UnpacksToWhatWasPacked) {
  const std::string texts[] = {"", "a", "ab", "abc", "abcd", "quote\" back\\slash\n\t\x01 Ünïcødé ☃",
                               repeatedRecords(200), randomBytes(1, 1), randomBytes(2, 2), randomBytes(5000, 3)};
  for (const auto& t : texts) {
    auto packed = packText(t);
    for (char c : packed)
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') << int(c);
    auto back = unpackText(packed, t.size());
    ASSERT_TRUE(back) << t.size();
    EXPECT_EQ(*back, t);
  }
}

// What the live channel sends this way: a batch's records alike in all but
// a few fields, which must fit a notification many times smaller.
TEST(PackedText, ShrinksRecordsAlike) {
  auto text = repeatedRecords(200);
  EXPECT_LT(packText(text).size() * 4, text.size());
}

TEST(PackedText, RefusesWhatItDidNotPack) {
  const auto good = packText(repeatedRecords(50));
  std::string flipped = good;
  flipped[good.size() / 2] = flipped[good.size() / 2] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    std::string packed;
  } cases[] = {
      {"a character outside base64", good.substr(0, 8) + "*" + good.substr(9)},
      {"a length no base64 text has", good.substr(0, good.size() - 1)},
      {"cut off", good.substr(0, good.size() / 2 / 4 * 4)},
      {"damaged inside", flipped},
      {"padding inside", "AB=C"},
      {"not deflate data", "aGVsbG8gd29ybGQ="},
      {"more after the end", good + packText("x")},
  };
  for (const auto& c : cases) EXPECT_FALSE(unpackText(c.packed, 1 << 20)) << c.what;
}

TEST(PackedText, RefusesToUnpackBeyondTheLimit) {
  const std::string big(100000, 'x');
  const auto packed = packText(big);
  EXPECT_FALSE(unpackText(packed, big.size() - 1));
  ASSERT_TRUE(unpackText(packed, big.size()));
}

}  // namespace
}  // namespace presence
