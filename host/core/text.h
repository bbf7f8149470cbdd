#pragma once

#include <string>
#include <string_view>

namespace tolven {

// Whether the bytes form well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Replaces every ill-formed sequence by U+FFFD, one replacement per maximal invalid prefix,
// the way Rust's from_utf8_lossy and the WHATWG decoder do, so names match what other
// tools show for the same folder.
std::string lossyUtf8(std::string_view bytes);

// Lower-cases ASCII letters only; every other byte is kept as it is.
std::string asciiLower(std::string_view text);

}  // namespace tolven
