// The live channel's WebSocket client: the reader of the server's frames, its bounds,
// the frames we send, the handshake, and which addresses the page may have opened.
#include "core/live_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

#include "core/live_commands.h"

namespace tolven {
namespace {

// A server frame: unmasked, with the shortest length form unless `longForm` asks for 64 bits.
std::string frame(unsigned char opcode, std::string_view payload, bool fin = true, std::uint64_t claimed = UINT64_MAX) {
  // claimed lets a test put a length in the header that differs from the payload actually sent;
  // UINT64_MAX means use the payload's own size.
  const std::uint64_t len = claimed == UINT64_MAX ? payload.size() : claimed;
  std::string f;
  // First byte: FIN in the top bit, opcode in the low four bits. The second byte's mask bit is
  // left clear, since server frames are unmasked.
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  // Lengths under 126 fit in seven bits. Lengths up to 65535 use marker 126 and two big-endian
  // bytes, and larger ones use 127 and eight bytes; 70000, for example, takes the eight-byte form.
  if (len < 126) {
    f += static_cast<char>(len);
  } else if (len < 65536) {
    f += static_cast<char>(126);
    f += static_cast<char>(len >> 8);
    f += static_cast<char>(len & 0xff);
  } else {
    f += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((len >> shift) & 0xff);
  }
  return f + std::string(payload);
}

// Renders each event as its kind, its code when nonzero and its data when not empty, joined by " |
// ", so a whole case compares as one string. kNames is indexed by the kind's value.
std::string describe(const std::vector<LiveEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    static constexpr const char* kNames[] = {"text", "ping", "close", "fault"};
    if (!out.empty()) out += " | ";
    out += kNames[static_cast<int>(e.kind)];
    if (e.code != 0) out += " " + std::to_string(e.code);
    if (!e.data.empty()) out += " " + e.data;
  }
  return out;
}

std::string readWhole(std::string_view bytes) {
  LiveFrameReader reader;
  std::vector<LiveEvent> events;
  reader.feed(bytes, events);
  return describe(events);
}

std::string readByteByByte(std::string_view bytes) {
  LiveFrameReader reader;
  std::vector<LiveEvent> events;
  // Feeding one byte at a time checks that the reader keeps partial headers and payloads between
  // calls.
  for (char c : bytes) reader.feed(std::string_view(&c, 1), events);
  return describe(events);
}

TEST(LiveFrameReader, ReadsWhatTheServerSendsWhateverTheChunking) {
  const std::string big(70000, 'x');
  // A ping between fragments is reported at once, while the fragments join into one text event.
  // Pongs and binary messages produce no event. A close reports the code from its first two
  // payload bytes and its reason, an empty close reads as 1005, and nothing after a close is read.
  // Protocol violations give fault 1002, text that is not UTF-8 gives 1007, and reading stops
  // there.
  const struct {
    std::string bytes;
    std::string events;
  } cases[] = {
      {frame(kOpText, R"({"type":"snapshot"})"), R"(text {"type":"snapshot"})"},
      {frame(kOpText, "he", false) + frame(0, "ll", false) + frame(kOpPing, "p") + frame(0, "o"),
       "ping p | text hello"},  // a ping may come between fragments
      {frame(kOpText, "he", false) + frame(0, "ll", false) + frame(0, "o"), "text hello"},
      {frame(kOpText, "") + frame(kOpPing, "") + frame(kOpPong, "x"), "text | ping"},
      {frame(kOpText, big), "text " + big},
      {frame(0x2, "\xff\x00", true) + frame(kOpText, "after"), "text after"},  // binary: dropped
      {frame(kOpClose, std::string("\x03\xe9", 2) + "going away") + frame(kOpText, "late"), "close 1001 going away"},
      {frame(kOpClose, ""), "close 1005"},
      {frame(kOpText, "caf\xc3\xa9"), "text caf\xc3\xa9"},
      {std::string("\xc1\x01", 2) + "x", "fault 1002 a frame with reserved bits set"},
      {std::string("\x81\x81", 2) + "mask" + "x", "fault 1002 a masked frame from the server"},
      {frame(0x3, "x"), "fault 1002 an unknown data frame"},
      {frame(0xB, "x"), "fault 1002 an unknown control frame"},
      {frame(kOpPing, "x", false), "fault 1002 a fragmented control frame"},
      {frame(kOpPing, std::string(126, 'p')), "fault 1002 a control frame over 125 bytes"},
      {frame(0, "x"), "fault 1002 a continuation frame with no message to continue"},
      {frame(kOpText, "a", false) + frame(kOpText, "b"), "fault 1002 a new message before the last one ended"},
      {frame(kOpText, "\xc3(") + frame(kOpText, "never read"), "fault 1007 a text message that is not UTF-8"},
      {std::string("\x81\x7f\x80\0\0\0\0\0\0\0", 10), "fault 1002 a frame length out of range"},
  };
  // Both ways of feeding must give the same string, so chunk boundaries never change what is
  // reported.
  for (const auto& c : cases) {
    EXPECT_EQ(readWhole(c.bytes), c.events);
    EXPECT_EQ(readByteByByte(c.bytes), c.events);
  }
}

TEST(LiveFrameReader, BoundsAMessageThatNeverEnds) {
  // A 1 MiB limit is passed to the constructor instead of the default.
  constexpr std::size_t kMax = 1 << 20;
  const std::string piece(64 * 1024, 'a');
  LiveFrameReader reader(kMax);
  std::vector<LiveEvent> events;
  reader.feed(frame(kOpText, piece, false), events);
  std::size_t sent = piece.size();
  // Continuation frames with no final one, as long as the server cares to send them.
  for (int i = 0; i < 64 && !reader.finished(); ++i) {
    // held() is what the reader buffers for the unfinished message; it must never exceed the
    // limit.
    reader.feed(frame(0, piece, false), events);
    sent += piece.size();
    EXPECT_LE(reader.held(), kMax);
  }
  ASSERT_TRUE(reader.finished());
  // Sixteen 64 KiB frames fill exactly 1 MiB, which is allowed; the seventeenth would pass it and
  // is refused, so sent is the limit plus one piece.
  EXPECT_EQ(sent, kMax + piece.size());  // refused at the first frame that would pass the limit
  EXPECT_EQ(describe(events), "fault 1009 a message over 1048576 bytes");
  // After the fault the buffered message is dropped.
  EXPECT_EQ(reader.held(), 0u);
}

TEST(LiveFrameReader, RefusesAGiantFrameByItsHeaderAlone) {
  // Three headers claim too much: 256 MiB, one byte over kLiveMaxMessage, and a 2^40-byte binary
  // frame. Each is refused from its header alone, with only 4096 bytes of payload following.
  // Binary frames face the same limit even though they are otherwise dropped.
  for (const auto& [opcode, claimed] : {std::pair{kOpText, std::uint64_t{256} << 20}, std::pair{kOpText, kLiveMaxMessage + 1},
                                        std::pair{static_cast<unsigned char>(0x2), std::uint64_t{1} << 40}}) {
    LiveFrameReader reader;
    std::vector<LiveEvent> events;
    reader.feed(frame(opcode, "", true, claimed) + std::string(4096, 'z'), events);
    EXPECT_EQ(describe(events), "fault 1009 a message over 8388608 bytes") << claimed;
    EXPECT_EQ(reader.held(), 0u);
  }
  // A message of exactly the limit is read like any other.
  LiveFrameReader reader;
  std::vector<LiveEvent> events;
  reader.feed(frame(kOpText, std::string(kLiveMaxMessage, 'k')), events);
  ASSERT_EQ(events.size(), 1u);
  // The 8 MiB payload arrives whole in one event.
  EXPECT_EQ(events[0].data.size(), kLiveMaxMessage);
}

// What a server reads from our frame: the opcode, whether it was masked, the payload.
std::tuple<unsigned char, bool, std::string> unmask(const std::string& f) {
  // Reads a client frame's header the same way the reader does, then XORs each payload byte with
  // one of the four mask bytes after the length, chosen by position modulo 4.
  const auto b1 = static_cast<unsigned char>(f[1]);
  std::size_t len = b1 & 0x7f;
  std::size_t at = 2;
  if (len == 126) {
    len = (static_cast<unsigned char>(f[2]) << 8) | static_cast<unsigned char>(f[3]);
    at = 4;
  } else if (len == 127) {
    len = 0;
    for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(f[2 + i]);
    at = 10;
  }
  std::string payload;
  for (std::size_t i = 0; i < len; ++i) payload += static_cast<char>(f[at + 4 + i] ^ f[at + i % 4]);
  // The frame must end right after the payload.
  EXPECT_EQ(f.size(), at + 4 + len);
  return {static_cast<unsigned char>(f[0]), (b1 & 0x80) != 0, payload};
}

TEST(LiveClientFrames, AreFinalMaskedAndCarryTheirPayload) {
  // Lengths on both sides of each length-form boundary: 125/126 and 65535/65536.
  for (std::size_t len : {0u, 5u, 125u, 126u, 65535u, 65536u}) {
    const std::string payload(len, 'q');
    // A fixed mask key makes the encoded frame predictable.
    const auto [first, masked, back] = unmask(encodeClientFrame(kOpPong, payload, {0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(first, 0x80 | kOpPong) << len;
    EXPECT_TRUE(masked) << len;
    EXPECT_EQ(back, payload) << len;
  }
  // The close payload is the code in two big-endian bytes followed by the reason.
  EXPECT_EQ(closePayload(1009, "too big"), std::string("\x03\xf1", 2) + "too big");
  // A long reason is cut to fit a control frame, never inside a character.
  EXPECT_EQ(closePayload(1000, std::string(121, 'a') + "\xc3\xa9\xc3\xa9"),
            std::string("\x03\xe8", 2) + std::string(121, 'a') + "\xc3\xa9");
  // 122 letters leave one byte, too few for the two-byte character, so only the letters remain.
  EXPECT_EQ(closePayload(1000, std::string(122, 'a') + "\xc3\xa9"), std::string("\x03\xe8", 2) + std::string(122, 'a'));
}

TEST(LiveHandshake, AcceptsOnlyAProperUpgrade) {
  // The key and accept value of RFC 6455's own example.
  const std::string accept = "s3pPLMBiTxaQ9kZCyJ7UH2HD4VM=";
  // The request carries the target and host exactly as given, with version 13 and no extension
  // offered.
  EXPECT_EQ(handshakeRequest("127.0.0.1:8787", "/v1/live?server=he4000", "dGhlIHNhbXBsZSBub25jZQ=="),
            "GET /v1/live?server=he4000 HTTP/1.1\r\nHost: 127.0.0.1:8787\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  const std::string good = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
  // The head's end counts up to and including the blank line, so frame bytes that arrived with it
  // are left for the reader. An incomplete head gives nullopt.
  EXPECT_EQ(handshakeHeadEnd(good + "\x81\x00"), good.size());
  EXPECT_EQ(handshakeHeadEnd("HTTP/1.1 101 Switching Protocols\r\nUpgrade: web"), std::nullopt);
  const struct {
    // Header names and values compare without regard to case, Connection may list several tokens,
    // and spaces around the accept value are trimmed. A status other than 101 is reported with its
    // status line, and any extension in the answer is refused because none was offered.
    std::string head;
    std::optional<std::string> error;
  } cases[] = {
      {good, std::nullopt},
      {"HTTP/1.1 101 x\r\nupgrade: WebSocket\r\nconnection: keep-alive, upgrade\r\nsec-websocket-accept:  " + accept + " \r\n\r\n",
       std::nullopt},
      {"HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\n\r\n",
       "the server did not switch to WebSocket: HTTP/1.1 503 Service Unavailable"},
      {"HTTP/1.1 101 x\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n",
       "the server's answer lacks Upgrade: websocket"},
      {"HTTP/1.1 101 x\r\nUpgrade: websocket\r\nConnection: close\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n",
       "the server's answer lacks Connection: Upgrade"},
      {"HTTP/1.1 101 x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: AAAA\r\n\r\n",
       "the server's Sec-WebSocket-Accept does not match the key"},
      {good.substr(0, good.size() - 2) + "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n",
       "the server chose an extension that was not offered"},
  };
  for (const auto& c : cases) EXPECT_EQ(checkHandshake(c.head, accept), c.error) << c.head;
}

TEST(LiveAddresses, ParseOnlyWebSocketUrls) {
  // Only ws and wss, in any case, are parsed. The default port is 80 or 443, a fragment is
  // dropped, an empty path becomes "/" ahead of the query, and IPv6 brackets are stripped from the
  // host. User info, port 0 or above 65535, a port with non-digits, a missing host, an unclosed
  // bracket and spaces are all refused.
  const struct {
    const char* url;
    bool ok;
    bool secure;
    const char* host;
    int port;
    const char* target;
  } cases[] = {
      {"ws://127.0.0.1:8787/v1/live?server=he4000", true, false, "127.0.0.1", 8787, "/v1/live?server=he4000"},
      {"WSS://Presence.Example.app/v1/live#x", true, true, "Presence.Example.app", 443, "/v1/live"},
      {"ws://localhost?server=a", true, false, "localhost", 80, "/?server=a"},
      {"ws://[::1]:9000/", true, false, "::1", 9000, "/"},
      {"http://127.0.0.1:8787/v1/live", false, false, "", 0, ""},
      {"ws://user@127.0.0.1/", false, false, "", 0, ""},
      {"ws://127.0.0.1:0/", false, false, "", 0, ""},
      {"ws://127.0.0.1:65536/", false, false, "", 0, ""},
      {"ws://127.0.0.1:80x/", false, false, "", 0, ""},
      {"ws:///v1/live", false, false, "", 0, ""},
      {"ws://[::1/", false, false, "", 0, ""},
      {"ws://a b/", false, false, "", 0, ""},
      {"ws://host/a b", false, false, "", 0, ""},
  };
  for (const auto& c : cases) {
    const auto a = parseLiveUrl(c.url);
    ASSERT_EQ(a.has_value(), c.ok) << c.url;
    if (!a) continue;
    EXPECT_EQ(a->secure, c.secure) << c.url;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->port, c.port) << c.url;
    EXPECT_EQ(a->target, c.target) << c.url;
  }
}

TEST(LiveAddresses, OpenOnlyWhereThePagesPolicyLetsItConnect) {
  // Only the first two origins are set; the other two are empty strings.
  const ConnectOrigins local{"http://127.0.0.1:8787", "https://tiles.tolven.app", "", ""};
  const ConnectOrigins hosted{"https://presence.tolven.app", "https://tiles.tolven.app", "", ""};
  const struct {
    const ConnectOrigins& origins;
    const char* url;
    bool allowed;
  } cases[] = {
      {local, "ws://127.0.0.1:8787/v1/live", true},
      {local, "wss://127.0.0.1:8787/v1/live", true},
      {local, "ws://127.0.0.1:8788/v1/live", false},
      {local, "ws://localhost:41234/v1/live", true},
      {local, "wss://localhost:41234/v1/live", false},
      {local, "wss://presence.tolven.app/v1/live", true},  // the tile host's domain
      {local, "ws://presence.tolven.app/v1/live", false},
      {hosted, "wss://presence.tolven.app/v1/live", true},
      {hosted, "wss://PRESENCE.tolven.app:443/v1/live", true},
      {hosted, "wss://presence.tolven.app:8443/v1/live", false},
      {hosted, "ws://presence.tolven.app/v1/live", false},
      {hosted, "wss://tolven.app/v1/live", false},
      {hosted, "wss://eviltolven.app/v1/live", false},
      {hosted, "wss://127.0.0.1:8787/v1/live", false},
  };
  // Every URL in the table parses, so dereferencing the result is fine here.
  for (const auto& c : cases) EXPECT_EQ(connectAllowsWebSocket(c.origins, *parseLiveUrl(c.url)), c.allowed) << c.url;
}

}  // namespace
}  // namespace tolven
