/*
 * Keeps time as an offset from the system clock, or, once frozen, as the stored time itself;
 * setNow and advance work in both modes.
 */
#include "src/clock.hpp"

#include <chrono>

namespace presence {

TimeMs systemNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TimeMs Clock::now() const { return frozen_ ? offset_.load() : systemNowMs() + offset_.load(); }

void Clock::setNow(TimeMs nowMs) { offset_ = frozen_ ? nowMs : nowMs - systemNowMs(); }

}  // namespace presence
