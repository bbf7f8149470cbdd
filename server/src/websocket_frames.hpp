#pragma once
// The bits of RFC 6455 the live channel writes by hand: the handshake's accept
// key and the header of an unmasked server frame. Frames are encoded once and
// shared by every subscriber, which Beast's websocket stream cannot do.
#include <cstddef>
#include <string>
#include <string_view>

namespace presence {

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string websocketAccept(std::string_view key);

// FIN set, no mask, the shortest length form that holds len.
std::string frameHeader(unsigned char opcode, std::size_t len);

}  // namespace presence
