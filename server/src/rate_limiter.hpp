#pragma once
// Per-install token buckets: a burst of `burst` requests, refilled over `windowMs`.
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace presence {

class RateLimiter {
 public:
  RateLimiter(double burst, double windowMs) : burst_(burst), perMs_(burst / windowMs) {}
  bool allow(const std::string& key);

 private:
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point at;
  };
  double burst_;
  double perMs_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::chrono::steady_clock::time_point lastPrune_ = std::chrono::steady_clock::now();
};

}  // namespace presence
