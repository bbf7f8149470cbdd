/*
 * Builds the server-side WebSocket pieces by hand: the accept value that answers a client's
 * handshake key, and the header placed before an unmasked frame's payload. The base64 helper
 * serves only the accept value.
 */
#include "src/websocket_frames.hpp"

#include <openssl/sha.h>

#include <array>

namespace presence {
namespace {

constexpr std::string_view kHandshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Each 3-byte group becomes 4 characters and a short last group is padded with '='. A 20-byte
// SHA-1 digest gives (20+2)/3*4 = 28 characters ending in one '='.
std::string base64(const unsigned char* data, std::size_t len) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((len + 2) / 3 * 4);
  for (std::size_t i = 0; i < len; i += 3) {
    const unsigned v = (unsigned{data[i]} << 16) | (i + 1 < len ? unsigned{data[i + 1]} << 8 : 0u) |
                       (i + 2 < len ? unsigned{data[i + 2]} : 0u);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < len ? kAlphabet[v & 63] : '=';
  }
  return out;
}

}  // namespace

std::string websocketAccept(std::string_view key) {
  std::string text(key);
  // The key is used exactly as sent, with the fixed handshake GUID appended, and then hashed with
  // SHA-1.
  text += kHandshakeGuid;
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return base64(digest.data(), digest.size());
}

std::string frameHeader(unsigned char opcode, std::size_t len) {
  std::string h;
  // 0x80 sets FIN, so every message goes out as a single unfragmented frame.
  h += static_cast<char>(0x80 | opcode);
  // For example, a length of 125 takes one byte, 300 becomes 126 followed by 0x01 0x2C, and 70000
  // becomes 127 followed by eight bytes, most significant first.
  if (len < 126) {
    h += static_cast<char>(len);
  } else if (len < 65536) {
    h += static_cast<char>(126);
    h += static_cast<char>((len >> 8) & 0xff);
    h += static_cast<char>(len & 0xff);
  } else {
    h += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>((len >> shift) & 0xff);
  }
  return h;
}

}  // namespace presence
