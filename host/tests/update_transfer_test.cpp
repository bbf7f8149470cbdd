/*
 * Tests TransferWatch. It is given the bytes received so far and the current time at each check,
 * and returns a stop reason once a window passes with too few bytes or the overall deadline is
 * reached.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/update_engine.h"

namespace tolven::update {
namespace {

using std::chrono::milliseconds;

TEST(TransferWatch, StopsADripAndASlowHostButNotAFastOrBurstyOne) {
  // Floor of 1000 bytes per 10-second window, and 60 seconds in all.
  const TransferLimits limits{1000, milliseconds(10'000), milliseconds(60'000)};
  struct Sample {
    int atMs;
    std::uint64_t received;  // bytes so far
  };
  // Trace of the burst row: 50,000 bytes by 1 s pass the window ending at 10 s. Only 500 more
  // arrive in the window ending at 20 s, so the stop comes at 20 s and not at 19 s, before that
  // window has closed. In the late row, one sample at 25 s with 1,500 bytes closes two windows,
  // and the pair cannot both reach 1,000.
  const struct {
    const char* what;
    std::vector<Sample> samples;
    std::string stoppedWith;  // "" when it may go on after the last sample
  } cases[] = {
      {"nothing judged before a window has passed", {{0, 0}, {9'999, 0}}, ""},
      {"two bytes a second never meets the floor", {{1'000, 2}, {5'000, 10}, {10'000, 20}},
       "the server sent less than 1000 bytes in 10 seconds"},
      {"a steady fast transfer", {{5'000, 800}, {10'000, 1'600}, {20'000, 3'200}, {30'000, 4'800}}, ""},
      {"one burst does not carry a silent window after it",
       {{1'000, 50'000}, {10'000, 50'000}, {19'000, 50'500}, {20'000, 50'500}},
       "the server sent less than 1000 bytes in 10 seconds"},
      {"a sample late by two windows judges both", {{25'000, 1'500}}, "the server sent less than 1000 bytes in 10 seconds"},
      {"just enough per window still ends at the deadline",
       {{10'000, 1'000}, {20'000, 2'000}, {30'000, 3'000}, {40'000, 4'000}, {50'000, 5'000}, {59'999, 6'000},
        {60'000, 6'000}},
       "the server did not finish within 60 seconds"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh watch from the same start instant.
    const auto start = TransferWatch::Clock::time_point{} + std::chrono::hours(1);
    TransferWatch watch(limits, start);
    std::optional<std::string> stopped;
    for (const auto& s : c.samples) {
      // A stop must land on the last sample; any sample fed after it fails the case.
      ASSERT_FALSE(stopped) << c.what << ": went on after it was stopped";
      stopped = watch.check(s.received, start + milliseconds(s.atMs));
    }
    EXPECT_EQ(stopped.value_or(""), c.stoppedWith) << c.what;
  }
}

// Both built-in limits are fed 2 bytes per second for up to a simulated day and must stop within
// 60 seconds.
TEST(TransferWatch, TheBuiltInLimitsStopATwoBytesPerSecondDrip) {
  const auto start = TransferWatch::Clock::time_point{};
  for (const auto& limits : {kPackageLimits, kManifestLimits}) {
    TransferWatch watch(limits, start);
    std::optional<std::string> stopped;
    int second = 0;
    while (!stopped && second < 24 * 3600) {
      ++second;
      // The received count is cumulative: 2 bytes for each second elapsed so far.
      stopped = watch.check(2ull * second, start + std::chrono::seconds(second));
    }
    ASSERT_TRUE(stopped);
    EXPECT_LE(second, 60) << *stopped;
  }
}

}  // namespace
}  // namespace tolven::update
