#include "src/rate_limiter.hpp"

#include <algorithm>

namespace presence {

bool RateLimiter::allow(const std::string& key) {
  using namespace std::chrono;
  if (burst_ <= 0) return true;
  const auto now = steady_clock::now();
  std::lock_guard lock(mutex_);
  auto elapsedMs = [&](steady_clock::time_point since) {
    return duration<double, std::milli>(now - since).count();
  };
  // Full buckets carry no information; dropping them keeps memory bounded
  // by the installs active within one refill window.
  if (elapsedMs(lastPrune_) > 60'000) {
    std::erase_if(buckets_, [&](const auto& kv) {
      return kv.second.tokens + elapsedMs(kv.second.at) * perMs_ >= burst_;
    });
    lastPrune_ = now;
  }
  auto [it, fresh] = buckets_.try_emplace(key, Bucket{burst_, now});
  auto& b = it->second;
  if (!fresh) b.tokens = std::min(burst_, b.tokens + elapsedMs(b.at) * perMs_);
  b.at = now;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

}  // namespace presence
