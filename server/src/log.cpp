/*
 * Writes each event as one JSON line on stderr, adding ts, level and event to the caller's fields.
 * warn and error pass always, so setQuiet drops info lines only.
 */
#include "src/log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "src/clock.hpp"

namespace presence::log {
namespace {

std::mutex mutex;
std::atomic<bool> quiet{false};

void write(const char* level, const std::string& event, nlohmann::json fields, bool always) {
  if (quiet && !always) return;
  // Fields that are not an object are dropped whole, not wrapped.
  if (!fields.is_object()) fields = nlohmann::json::object();
  // These three keys overwrite any caller fields with the same names.
  fields["ts"] = systemNowMs();
  fields["level"] = level;
  fields["event"] = event;
  // Invalid UTF-8 is replaced instead of throwing.
  auto line = fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The line is serialised before locking; the lock only keeps lines from threads apart.
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

void info(const std::string& event, nlohmann::json fields) { write("info", event, std::move(fields), false); }
void warn(const std::string& event, nlohmann::json fields) { write("warn", event, std::move(fields), true); }
void error(const std::string& event, nlohmann::json fields) { write("error", event, std::move(fields), true); }
void setQuiet(bool q) { quiet = q; }

}  // namespace presence::log
