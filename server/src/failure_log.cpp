/*
 * Folds repeated request failures. logFailedRequest truncates the method and path and forms a kind
 * from them plus the status. It then asks one process-wide RepeatFilter, under a mutex, whether to
 * write. The filter remembers, per kind, when it last wrote and how many failures it has left out
 * since.
 */
#include "src/failure_log.hpp"

#include <chrono>
#include <mutex>

#include "src/log.hpp"

namespace presence {

std::optional<std::int64_t> RepeatFilter::admit(const std::string& kind, TimeMs now) {
  // Paths and methods come from clients: past the bound, new kinds share one
  // entry instead of growing the table.
  std::string key = kind;
  if (kinds_.size() >= maxKinds_ && !kinds_.contains(key)) key = "(other)";
  auto [it, fresh] = kinds_.try_emplace(key);
  Seen& seen = it->second;
  // Within windowMs_ of the last line, a failure is only counted. Example with a 60 s window: a
  // line at 0 s, failures at 10 s and 20 s counted, and one at 61 s written with repeatsNotLogged
  // 2.
  if (!fresh && now - seen.lastWritten < windowMs_) {
    ++seen.leftOut;
    return std::nullopt;
  }
  const std::int64_t leftOut = seen.leftOut;
  seen = {now, 0};
  return leftOut;
}

void logFailedRequest(const std::string& rawMethod, const std::string& rawPath, int status, const std::string& reason) {
  const std::string method = rawMethod.substr(0, 16), path = rawPath.substr(0, 120);
  static std::mutex mutex;
  static RepeatFilter filter(60'000, 256);
  // Uses steady_clock, so wall-clock jumps or the test clock cannot change the folding.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  std::optional<std::int64_t> leftOut;
  {
    std::lock_guard lock(mutex);
    leftOut = filter.admit(method + " " + path + " " + std::to_string(status), now);
  }
  if (!leftOut) return;
  nlohmann::json fields = {{"method", method}, {"path", path}, {"status", status}, {"reason", reason}};
  if (*leftOut > 0) fields["repeatsNotLogged"] = *leftOut;
  // Server faults (5xx) are logged as errors, and client faults as warnings.
  if (status >= 500)
    log::error("request_failed", std::move(fields));
  else
    log::warn("request_failed", std::move(fields));
}

}  // namespace presence
