#include "src/failure_log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace presence {
namespace {

TEST(RepeatFilter, WritesTheFirstOfAKindAndThenOneLinePerWindowCountingTheRest) {
  RepeatFilter filter(60'000, 8);
  struct Step {
    const char* kind;
    TimeMs at;
    std::optional<std::int64_t> written;  // nullopt: left out
  };
  const std::vector<Step> steps = {
      {"POST /v1/pings 503", 0, 0},
      {"POST /v1/pings 503", 10, std::nullopt},
      {"POST /v1/pings 503", 59'999, std::nullopt},
      // Another kind is not held back by the first.
      {"GET /v1/heat 503", 20, 0},
      {"POST /v1/pings 400", 30, 0},
      // A window after the last line: written, with the two left out.
      {"POST /v1/pings 503", 60'000, 2},
      {"POST /v1/pings 503", 60'001, std::nullopt},
      // A quiet stretch later: one left out since.
      {"POST /v1/pings 503", 500'000, 1},
      {"POST /v1/pings 503", 560'000, 0},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(filter.admit(steps[i].kind, steps[i].at), steps[i].written) << "step " << i << ": " << steps[i].kind;
  }
}

TEST(RepeatFilter, KindsBeyondTheBoundShareOneEntry) {
  RepeatFilter filter(60'000, 2);
  EXPECT_EQ(filter.admit("GET /a 404", 0), 0);
  EXPECT_EQ(filter.admit("GET /b 404", 0), 0);
  // Every further path a scanner tries is folded into one kind, written once per window.
  EXPECT_EQ(filter.admit("GET /c 404", 0), 0);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(filter.admit("GET /x" + std::to_string(i) + " 404", 1), std::nullopt);
  EXPECT_EQ(filter.admit("GET /d 404", 60'000), 1000);
  // The kinds seen before the bound keep their own entries.
  EXPECT_EQ(filter.admit("GET /a 404", 60'000), 0);
}

}  // namespace
}  // namespace presence
