#pragma once

// The client side of the WebSocket protocol (RFC 6455) as the live channel needs it: the
// opening handshake, the frames a client sends (masked pong and close), and a reader for
// the server's frames. The host speaks it itself, rather than leaving the channel to the
// web view's WebSocket, so that what a server sends is bounded where it arrives: a message
// that never ends, or one frame that claims gigabytes, is refused by its header and the
// channel closed, instead of growing the web view's network process without limit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolven {

// Far above the largest message the presence server can send: it drops a subscriber
// whose queue passes 4 MiB, so no single message of its own is larger.
inline constexpr std::size_t kLiveMaxMessage = 8 * 1024 * 1024;
// An upgrade answer's head is a status line and a few headers.
inline constexpr std::size_t kLiveMaxHandshakeHead = 16 * 1024;

// Close codes of RFC 6455 the reader answers a fault with.
inline constexpr int kCloseProtocolError = 1002;
inline constexpr int kCloseInvalidText = 1007;
inline constexpr int kCloseTooBig = 1009;

struct LiveEvent {
  enum class Kind {
    Text,   // a whole text message: `data`
    Ping,   // the server asked for a pong with `data`; also the sign that it is alive
    Close,  // the server closes: `code` (1005 when it gave none) and `data`, its reason
    Fault,  // the server broke the protocol or a limit: `data` says how, `code` is our close code
  };
  Kind kind;
  std::string data;
  int code = 0;
};

// Reads the server's frames as they arrive, in pieces of any size. It holds at most one
// frame header and the message being assembled, which never grows past `maxMessage`: the
// size a frame announces is checked before any of its payload is kept. After a Close or a
// Fault it reads nothing more.
class LiveFrameReader {
 public:
  explicit LiveFrameReader(std::size_t maxMessage = kLiveMaxMessage) : max_(maxMessage) {}

  void feed(std::string_view bytes, std::vector<LiveEvent>& out);
  bool finished() const { return finished_; }
  // Bytes held now: the partial header, the message so far and a partial control payload.
  std::size_t held() const { return header_.size() + message_.size() + control_.size(); }

 private:
  // How many header bytes the frame needs, once its first two are in (2 before that).
  std::size_t headerLength() const;
  // Checks a complete header and prepares for its payload; false after a fault.
  bool startFrame(std::vector<LiveEvent>& out);
  void endFrame(std::vector<LiveEvent>& out);
  // Ends the reading with a Fault event; false, for the callers that return it.
  bool fault(std::vector<LiveEvent>& out, int code, std::string why);

  std::size_t max_;
  bool finished_ = false;
  std::string header_;
  // The frame being read.
  bool fin_ = false;
  unsigned char opcode_ = 0;
  std::uint64_t remaining_ = 0;
  bool inPayload_ = false;
  // The fragmented message being assembled: its first frame's opcode (0 while none).
  unsigned char messageOpcode_ = 0;
  std::string message_;
  std::string control_;
};

// One frame as a client must send it: final, masked with `mask`.
std::string encodeClientFrame(unsigned char opcode, std::string_view payload, std::array<unsigned char, 4> mask);
// A close frame's payload: the code, then the reason cut to fit a control frame.
std::string closePayload(int code, std::string_view reason);

inline constexpr unsigned char kOpText = 0x1;
inline constexpr unsigned char kOpClose = 0x8;
inline constexpr unsigned char kOpPing = 0x9;
inline constexpr unsigned char kOpPong = 0xA;

// The GET that asks to upgrade; `target` is the path and query, `key` the base64 nonce.
std::string handshakeRequest(std::string_view hostPort, std::string_view target, std::string_view key);

// Where the answer's head ends (just past its blank line), or nothing while it has not.
std::optional<std::size_t> handshakeHeadEnd(std::string_view received);

// Checks the head of the server's answer against the accept value our key calls for;
// nothing when the upgrade was granted, else what was wrong.
std::optional<std::string> checkHandshake(std::string_view head, std::string_view expectedAccept);

}  // namespace tolven
