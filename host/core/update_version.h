#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolven::update {

// A semantic version (MAJOR.MINOR.PATCH, optional pre-release, build metadata ignored for
// precedence). Release manifests may write it with a leading "v".
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers, empty for a release
  std::string build;

  std::string text() const;
};

std::optional<SemVer> parseSemVer(std::string_view text);

// Negative, zero or positive as a has lower, equal or higher precedence than b.
int compare(const SemVer& a, const SemVer& b);

inline bool operator<(const SemVer& a, const SemVer& b) { return compare(a, b) < 0; }
inline bool operator>(const SemVer& a, const SemVer& b) { return compare(a, b) > 0; }

}  // namespace tolven::update
