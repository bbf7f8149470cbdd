#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace tolven {

// A single read never returns more than this, so a page cannot make the host hold
// an arbitrarily large buffer; callers that need more read in pieces.
inline constexpr std::uint64_t kMaxReadBytes = 8 * 1024 * 1024;

// The last path component, judged the way the game files are named: a combat log
// ("combat_*.txt") or a settings file ("*.ini"), ASCII case ignored. Returns the error
// text when the name is refused, nothing when it passes.
std::optional<std::string> checkGameFileName(std::string_view path);

// The last component of a path, or nothing for an empty path, a root, or one ending in "..".
std::optional<std::string> lastComponent(std::string_view path);

CommandResult fsReadDir(const std::string& path);
CommandResult fsStat(const std::string& path);
CommandResult fsRead(const std::string& path, std::uint64_t offset, std::uint64_t length);

}  // namespace tolven
