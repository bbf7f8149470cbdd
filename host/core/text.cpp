/*
 * UTF-8 checking, lossy repair and ASCII lower-casing; both UTF-8 functions walk the bytes with
 * validSequence, which applies the well-formedness ranges byte by byte.
 */
#include "text.h"

namespace tolven {
namespace {

// Length of the valid UTF-8 sequence starting at bytes[i], or 0 with `bad` set to the
// number of bytes that form the maximal ill-formed prefix there.
std::size_t validSequence(std::string_view bytes, std::size_t i, std::size_t& bad) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = at(i);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 leads only start overlong forms, so they fall to the final branch with continuation
  // bytes and 0xF5..0xFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // E0 needs a second byte from A0 and F0 one from 90 (no overlongs); ED stops at 9F (no
    // surrogates) and F4 at 8F (nothing past U+10FFFF).
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= bytes.size()) return 0;
    const unsigned char c = at(i + k);
    const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) return 0;
    // For "\xE2\x82" at the end of the text, the missing third byte stops the loop with bad 2, so
    // lossyUtf8 writes one U+FFFD for both bytes; "\xE0\x80" gets two, one per byte.
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    const std::size_t n = validSequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossyUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    const std::size_t n = validSequence(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tolven
