#pragma once
// One warning line per failed request, with repeats of the same failure folded:
// the first of a kind (method, path, status) is written at once, later ones at
// most once per window, each line counting the ones left out since the last.
// A database outage or a client retrying in a loop cannot flood the log, and
// no failure goes unmentioned.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "src/model.hpp"

namespace presence {

class RepeatFilter {
 public:
  RepeatFilter(TimeMs windowMs, std::size_t maxKinds) : windowMs_(windowMs), maxKinds_(maxKinds) {}

  // Whether a failure of this kind is written now; when it is, how many of the
  // kind were left out since its last line.
  std::optional<std::int64_t> admit(const std::string& kind, TimeMs now);

 private:
  struct Seen {
    TimeMs lastWritten = 0;
    std::int64_t leftOut = 0;
  };
  TimeMs windowMs_;
  std::size_t maxKinds_;
  std::unordered_map<std::string, Seen> kinds_;
};

// A failed answer (status 400 and above) on the log: `reason` is the answer's
// error text or, for a fault of the server, what went wrong inside.
void logFailedRequest(const std::string& method, const std::string& path, int status, const std::string& reason);

}  // namespace presence
