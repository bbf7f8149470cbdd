#include "instance.h"

#include <cstdint>
#include <cstdio>

namespace tolven {

std::string instanceName(std::string_view identifier, std::string_view dataDir, std::string_view defaultDataDir) {
  std::string_view trimmed = dataDir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string_view plain = defaultDataDir;
  while (plain.size() > 1 && plain.back() == '/') plain.remove_suffix(1);
  if (trimmed == plain) return std::string(identifier);
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: stable across runs and builds
  for (const char c : trimmed) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char digest[20];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(hash));
  // A bus-name element may not start with a digit.
  return std::string(identifier) + ".d" + digest;
}

}  // namespace tolven
