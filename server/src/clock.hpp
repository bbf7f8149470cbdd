#pragma once
#include <atomic>

#include "src/model.hpp"

namespace presence {

// Wall-clock time in ms. Tests may shift it (see --test-clock) to cross the
// 45-minute and 24-hour boundaries without waiting.
class Clock {
 public:
  TimeMs now() const;
  void setNow(TimeMs nowMs);
  void advance(TimeMs deltaMs) { offset_ += deltaMs; }
  // Stops the clock at nowMs; advance() still moves it.
  void freeze(TimeMs nowMs) {
    frozen_ = true;
    offset_ = nowMs;
  }

 private:
  std::atomic<bool> frozen_{false};
  std::atomic<TimeMs> offset_{0};
};

TimeMs systemNowMs();

}  // namespace presence
