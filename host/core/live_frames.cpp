/*
 * Implements the client half of the WebSocket protocol: LiveFrameReader turns server bytes into
 * LiveEvents, and free functions build the handshake, client frames and close payloads and check
 * the server's answer. The reader is a state machine driven by feed. It collects a header until
 * headerLength is met, startFrame validates it and sets remaining_, payload bytes go to control_
 * or message_, and endFrame emits the event. A breach goes through fault, which sets finished_ and
 * frees the buffers, after which feed reads nothing.
 */
#include "live_frames.h"

#include <algorithm>

#include "text.h"

namespace tolven {
namespace {

constexpr std::size_t kMaxControlPayload = 125;

bool isControl(unsigned char opcode) { return (opcode & 0x8) != 0; }

// The value of the first header named `name` (any letter case), without surrounding blanks.
std::optional<std::string> headerValue(std::string_view head, std::string_view name) {
  // The first line is the status line and is skipped. Each later line is split at its first colon,
  // and its name matches without regard to case.
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && asciiLower(line.substr(0, colon)) == asciiLower(name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      return std::string(value);
    }
    pos = end;
  }
  return std::nullopt;
}

// Whether a comma-separated header value lists `token` (any letter case).
bool listsToken(std::string_view value, std::string_view token) {
  const std::string lower = asciiLower(value);
  std::size_t start = 0;
  // The "<=" lets the item after the last comma, or the only item when there is no comma, be
  // tested; "Keep-Alive, Upgrade" lists "upgrade".
  while (start <= lower.size()) {
    std::size_t end = lower.find(',', start);
    if (end == std::string::npos) end = lower.size();
    std::string_view item(lower.data() + start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == token) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::size_t LiveFrameReader::headerLength() const {
  // Example: a second byte of 0x7E asks for a 16-bit length, giving 2 + 2 = 4 bytes. A second byte
  // of 0xFF would be masked with a 64-bit length, giving 2 + 8 + 4 = 14.
  if (header_.size() < 2) return 2;
  const unsigned len7 = static_cast<unsigned char>(header_[1]) & 0x7f;
  const std::size_t extra = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
  const bool masked = (static_cast<unsigned char>(header_[1]) & 0x80) != 0;
  return 2 + extra + (masked ? 4 : 0);
}

bool LiveFrameReader::fault(std::vector<LiveEvent>& out, int code, std::string why) {
  finished_ = true;
  header_.clear();
  message_.clear();
  // shrink_to_fit gives back the memory a large half-built message held, so a finished reader does
  // not keep it.
  message_.shrink_to_fit();
  control_.clear();
  out.push_back({LiveEvent::Kind::Fault, std::move(why), code});
  return false;
}

bool LiveFrameReader::startFrame(std::vector<LiveEvent>& out) {
  const auto b0 = static_cast<unsigned char>(header_[0]);
  const auto b1 = static_cast<unsigned char>(header_[1]);
  fin_ = (b0 & 0x80) != 0;
  opcode_ = b0 & 0x0f;
  if ((b0 & 0x70) != 0) return fault(out, kCloseProtocolError, "a frame with reserved bits set");
  if ((b1 & 0x80) != 0) return fault(out, kCloseProtocolError, "a masked frame from the server");
  // Extended lengths are big-endian; a 64-bit length must have its top bit clear.
  std::uint64_t length = b1 & 0x7f;
  if (length >= 126) {
    length = 0;
    for (std::size_t i = 2; i < headerLength(); ++i) length = (length << 8) | static_cast<unsigned char>(header_[i]);
    if ((length >> 63) != 0) return fault(out, kCloseProtocolError, "a frame length out of range");
  }
  header_.clear();
  // A control frame may arrive between the fragments of a message: this branch neither checks nor
  // changes messageOpcode_.
  if (isControl(opcode_)) {
    if (opcode_ != kOpClose && opcode_ != kOpPing && opcode_ != kOpPong) {
      return fault(out, kCloseProtocolError, "an unknown control frame");
    }
    if (!fin_) return fault(out, kCloseProtocolError, "a fragmented control frame");
    if (length > kMaxControlPayload) return fault(out, kCloseProtocolError, "a control frame over 125 bytes");
  } else if (opcode_ == 0) {
    if (messageOpcode_ == 0) return fault(out, kCloseProtocolError, "a continuation frame with no message to continue");
  } else if (opcode_ == 0x1 || opcode_ == 0x2) {
    if (messageOpcode_ != 0) return fault(out, kCloseProtocolError, "a new message before the last one ended");
    messageOpcode_ = opcode_;
  } else {
    return fault(out, kCloseProtocolError, "an unknown data frame");
  }
  // The whole message counts, not each frame: endless fragments add up to this too.
  if (!isControl(opcode_) && length > max_ - message_.size()) {
    return fault(out, kCloseTooBig, "a message over " + std::to_string(max_) + " bytes");
  }
  remaining_ = length;
  inPayload_ = true;
  return true;
}

void LiveFrameReader::endFrame(std::vector<LiveEvent>& out) {
  inPayload_ = false;
  if (isControl(opcode_)) {
    std::string payload = std::move(control_);
    control_.clear();
    if (opcode_ == kOpPing) {
      out.push_back({LiveEvent::Kind::Ping, std::move(payload), 0});
    } else if (opcode_ == kOpClose) {
      // A close payload of zero or one byte keeps 1005 and no reason. A reason that is not valid
      // UTF-8 is dropped while its code is kept.
      int code = 1005;
      std::string reason;
      if (payload.size() >= 2) {
        code = (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
        reason = isValidUtf8(std::string_view(payload).substr(2)) ? payload.substr(2) : "";
      }
      finished_ = true;
      out.push_back({LiveEvent::Kind::Close, std::move(reason), code});
    }
    return;
  }
  // A non-final data frame leaves message_ and messageOpcode_ as they are, for the continuation
  // frames to add to.
  if (!fin_) return;
  const unsigned char kind = messageOpcode_;
  messageOpcode_ = 0;
  std::string message = std::move(message_);
  message_.clear();
  // Binary messages mean nothing on this channel; they are read and dropped.
  if (kind != kOpText) return;
  // UTF-8 is checked on the whole message, since fragment boundaries may split a character.
  if (!isValidUtf8(message)) {
    fault(out, kCloseInvalidText, "a text message that is not UTF-8");
    return;
  }
  out.push_back({LiveEvent::Kind::Text, std::move(message), 0});
}

void LiveFrameReader::feed(std::string_view bytes, std::vector<LiveEvent>& out) {
  // The second condition lets a zero-length payload, such as an empty ping or an empty last
  // fragment, end its frame even when no bytes are left in this piece.
  while (!finished_ && (!bytes.empty() || (inPayload_ && remaining_ == 0))) {
    if (!inPayload_) {
      const std::size_t want = headerLength();
      // At most the missing header bytes are taken, so payload bytes in the same piece stay in
      // `bytes`.
      const std::size_t take = std::min(want - header_.size(), bytes.size());
      header_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      // The length bytes decide how long the header is; look again once they are in.
      if (header_.size() < headerLength()) continue;
      if (!startFrame(out)) return;
      continue;
    }
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
    (isControl(opcode_) ? control_ : message_).append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    remaining_ -= take;
    if (remaining_ == 0) endFrame(out);
  }
}

// Example: text "hi" gives 0x81, 0x82, the four mask bytes and the two masked bytes, 8 bytes in
// all. FIN and the mask bit are always set.
std::string encodeClientFrame(unsigned char opcode, std::string_view payload, std::array<unsigned char, 4> mask) {
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  const std::size_t len = payload.size();
  if (len < 126) {
    frame += static_cast<char>(0x80 | len);
  } else if (len < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>((len >> 8) & 0xff);
    frame += static_cast<char>(len & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((static_cast<std::uint64_t>(len) >> shift) & 0xff);
  }
  for (unsigned char m : mask) frame += static_cast<char>(m);
  for (std::size_t i = 0; i < len; ++i) frame += static_cast<char>(static_cast<unsigned char>(payload[i]) ^ mask[i % 4]);
  return frame;
}

std::string closePayload(int code, std::string_view reason) {
  std::string payload;
  payload += static_cast<char>((code >> 8) & 0xff);
  payload += static_cast<char>(code & 0xff);
  // A control payload holds at most 125 bytes, 2 of them for the code, so the reason keeps 123. A
  // reason with a bad byte near its start is cut back to the valid part before it, possibly to
  // nothing.
  reason = reason.substr(0, kMaxControlPayload - 2);
  // A cut must not leave half a character: the peer would refuse the close as bad text.
  while (!reason.empty() && !isValidUtf8(reason)) reason.remove_suffix(1);
  payload += reason;
  return payload;
}

std::string handshakeRequest(std::string_view hostPort, std::string_view target, std::string_view key) {
  std::string request = "GET ";
  // An empty target becomes "/". Sending no extension or protocol header is what lets
  // checkHandshake refuse any the server chooses.
  request += target.empty() ? "/" : target;
  request += " HTTP/1.1\r\nHost: ";
  request += hostPort;
  request += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
  request += key;
  request += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  return request;
}

std::optional<std::size_t> handshakeHeadEnd(std::string_view received) {
  const std::size_t end = received.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  // The index returned is just past the blank line; any bytes after it in `received` already
  // belong to the frame stream.
  return end + 4;
}

std::optional<std::string> checkHandshake(std::string_view head, std::string_view expectedAccept) {
  const std::string_view statusLine = head.substr(0, head.find("\r\n"));
  const std::size_t space = statusLine.find(' ');
  // The status line must begin "HTTP/1.1 " and carry code 101; the starts_with test ensures
  // `space` is found.
  if (!statusLine.starts_with("HTTP/1.1 ") || statusLine.substr(space + 1, 3) != "101") {
    return "the server did not switch to WebSocket: " + lossyUtf8(statusLine.substr(0, 200));
  }
  const auto upgrade = headerValue(head, "Upgrade");
  if (!upgrade || asciiLower(*upgrade) != "websocket") return std::string("the server's answer lacks Upgrade: websocket");
  const auto connection = headerValue(head, "Connection");
  if (!connection || !listsToken(*connection, "upgrade")) return std::string("the server's answer lacks Connection: Upgrade");
  const auto accept = headerValue(head, "Sec-WebSocket-Accept");
  // The accept value must match exactly, while Upgrade is compared without case and Connection may
  // list other tokens.
  if (!accept || *accept != expectedAccept) return std::string("the server's Sec-WebSocket-Accept does not match the key");
  // We asked for no extension and no subprotocol; frames shaped by either would be misread.
  if (headerValue(head, "Sec-WebSocket-Extensions")) return std::string("the server chose an extension that was not offered");
  if (headerValue(head, "Sec-WebSocket-Protocol")) return std::string("the server chose a subprotocol that was not offered");
  return std::nullopt;
}

}  // namespace tolven
