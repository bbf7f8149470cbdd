#pragma once
// Text made small enough for a channel with a byte limit: deflated, then
// base64 so the result is plain ASCII (no NUL, valid in any encoding).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace presence {

std::string packText(std::string_view text);

// The text packText made of `packed`; nullopt when `packed` is not such a
// text (a character outside base64, damaged or cut-off deflate data) or
// when it unpacks to more than maxBytes.
std::optional<std::string> unpackText(std::string_view packed, std::size_t maxBytes);

}  // namespace presence
