/*
 * Parses semantic version text into a SemVer, writes it back as text, and orders two versions by
 * precedence. parseSemVer drops one leading 'v', then splits off the build metadata after the
 * first '+', then the pre-release after the first '-' in what remains, and finally requires
 * exactly three numeric core parts. The unnamed-namespace helpers split text on a separator and
 * check identifiers for both stages. compare ranks by the core numbers, then by the pre-release
 * identifiers, and ignores build.
 */
#include "update_version.h"

#include <limits>

namespace tolven::update {
namespace {

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A numeric identifier: digits only, no leading zero unless it is "0", and it must fit.
std::optional<std::uint64_t> numeric(std::string_view s) {
  // "" and "01" are refused and "0" is accepted; the bound is checked before multiplying, so a
  // value that would pass the uint64 maximum returns nothing instead of wrapping.
  if (!isDigits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool isIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty input or adjacent separators give empty parts, e.g. "a..b" gives "a", "", "b", which
// validIdentifiers and numeric then refuse.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool validIdentifiers(const std::vector<std::string_view>& ids, bool numericRule) {
  for (const auto id : ids) {
    if (id.empty()) return false;
    for (const char c : id) {
      if (!isIdentifierChar(c)) return false;
    }
    // The leading-zero rule applies only to pre-release identifiers (numericRule true); build
    // metadata may keep "007".
    if (numericRule && isDigits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

}  // namespace

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // Pre-release identifiers are joined as "-rc.1"; a leading 'v' that parseSemVer dropped is not
  // restored.
  for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

std::optional<SemVer> parseSemVer(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  SemVer v;
  // Build is cut off first so that a '-' inside it, as in "1.0.0+x-y", is not taken as the start
  // of a pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (!validIdentifiers(split(build, '.'), false)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    const auto ids = split(text.substr(dash + 1), '.');
    if (!validIdentifiers(ids, true)) return std::nullopt;
    for (const auto id : ids) v.pre.emplace_back(id);
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = numeric(core[0]);
  const auto minor = numeric(core[1]);
  const auto patch = numeric(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release ranks below the release it leads to.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool xNum = isDigits(x);
    const bool yNum = isDigits(y);
    if (xNum && yNum) {
      // Parsing forbids leading zeros, so a longer digit string is the larger number ("10" over
      // "9") and equal lengths compare correctly as text, at any length without overflow.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xNum != yNum) {
      return xNum ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // When all shared identifiers match, the shorter list ranks lower: "1.0.0-alpha" is below
  // "1.0.0-alpha.1".
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

}  // namespace tolven::update
