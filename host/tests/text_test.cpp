/*
 * Checks the text helpers: lossyUtf8 swaps each invalid byte run for the three-byte replacement
 * sequence, isValidUtf8 agrees with it, and asciiLower folds only ASCII letters.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace tolven {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSequence) {
  const struct {
    std::string input, expected;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE9t\xE9", "\xEF\xBF\xBDt\xEF\xBF\xBD"},                 // windows-1252 bytes
      {"\xE2\x82", "\xEF\xBF\xBD"},                               // truncated: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                   // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},   // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossyUtf8(c.input), c.expected) << c.input;
    // A string counts as valid exactly when lossyUtf8 leaves it unchanged, so one table checks
    // both functions; the truncated case expects one replacement, the overlong case two.
    EXPECT_EQ(isValidUtf8(c.input), c.input == c.expected) << c.input;
  }
}

TEST(AsciiLower, LeavesNonAsciiBytesAlone) {
  EXPECT_EQ(asciiLower("COMBAT_2024.TXT"), "combat_2024.txt");
  // The two-byte sequences around the T must pass through untouched; only the ASCII T is lowered.
  EXPECT_EQ(asciiLower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
}

}  // namespace
}  // namespace tolven
