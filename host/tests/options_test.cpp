/*
 * Tests parseOptions, which reads the argument list and a development-mode environment value (null
 * when unset) into the minimized, automation and dev flags of Options.
 */
#include "core/options.h"

#include <gtest/gtest.h>

namespace tolven {
namespace {

// A flag counts only as a whole argument spelled exactly, in any position. A value suffix, a
// single dash, different letter case or a leading space makes it not count, and unknown arguments
// are ignored.
TEST(Options, OnlyTheExactFlagsCount) {
  const struct {
    std::vector<std::string> args;
    bool minimized, automation;
  } cases[] = {
      {{}, false, false},
      {{"--minimized"}, true, false},
      {{"x", "--minimized", "y"}, true, false},
      {{"--minimized=1"}, false, false},
      {{"--minimized", "--automation"}, true, true},
      {{"-minimized"}, false, false},
      {{"--Minimized"}, false, false},
      {{"--MINIMIZED"}, false, false},
      {{" --minimized"}, false, false},
      {{"--minimizedx"}, false, false},
      {{"--automation"}, false, true},
  };
  for (const auto& c : cases) {
    const Options o = parseOptions(c.args, nullptr);
    EXPECT_EQ(o.minimized, c.minimized) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.automation, c.automation) << ::testing::PrintToString(c.args);
  }
}

// The environment value turns dev mode on for "1" and leaves it off for "0" or when absent. The
// --dev flag alone also turns it on.
TEST(Options, DevelopmentModeFromFlagOrEnvironment) {
  EXPECT_TRUE(parseOptions({"--dev"}, nullptr).dev);
  EXPECT_TRUE(parseOptions({}, "1").dev);
  EXPECT_FALSE(parseOptions({}, "0").dev);
  EXPECT_FALSE(parseOptions({}, nullptr).dev);
}

}  // namespace
}  // namespace tolven
