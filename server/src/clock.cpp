#include "src/clock.hpp"

#include <chrono>

namespace presence {

TimeMs systemNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TimeMs Clock::now() const { return systemNowMs() + offset_.load(); }

void Clock::setNow(TimeMs nowMs) { offset_ = nowMs - systemNowMs(); }

}  // namespace presence
