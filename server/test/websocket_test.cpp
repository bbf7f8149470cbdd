/*
 * Checks the websocket handshake key derivation, the frame header encoder and the request-target
 * splitter against fixed expected outputs. The header and target tests run through case tables and
 * name the failing input in each failure message.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/api.hpp"
#include "src/websocket_frames.hpp"

namespace presence {
namespace {

TEST(WebsocketHandshake, AcceptKeyOfTheProtocolsOwnExample) {
  EXPECT_EQ(websocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // The pair commonly quoted beside it, from a real browser's handshake.
  EXPECT_EQ(websocketAccept("x3JJHMbDL1EzLkh9GBhXDw=="), "HSmrc0sMlYUkAGmm5OPpG2HaGWk=");
}

TEST(WebsocketFrames, HeaderUsesTheShortestLengthForm) {
  struct Case {
    std::size_t len;
    std::string header;
  };
  // The lengths sit on each side of the form boundaries: up to 125 fits the 7-bit field, 126 to
  // 65535 take marker 126 plus two big-endian bytes, and larger ones take marker 127 plus eight.
  // The last case checks bits above 32 are kept.
  const Case cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7d"},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, "\x81\x7e\xff\xff"},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
      {(std::size_t{1} << 32) + 5, std::string("\x81\x7f\x00\x00\x00\x01\x00\x00\x00\x05", 10)},
  };
  for (const auto& c : cases) EXPECT_EQ(frameHeader(0x1, c.len), c.header) << "length " << c.len;
  // The opcode goes in the low bits beside the set final bit, so close (0x8) gives 0x88.
  EXPECT_EQ(frameHeader(0x8, 2), "\x88\x02");
}

TEST(RequestTarget, SplitsPathAndDecodedQuery) {
  struct Case {
    std::string target, path;
    Query query;
  };
  // Empty pieces between separators are dropped, a key without "=" gets an empty value, only the
  // first "=" splits, and %20 decodes to a space.
  const Case cases[] = {
      {"/v1/live", "/v1/live", {}},
      {"/v1/live?server=he4000", "/v1/live", {{"server", "he4000"}}},
      {"/v1/heat?server=he4000&planet=nar%20shaddaa", "/v1/heat", {{"server", "he4000"}, {"planet", "nar shaddaa"}}},
      {"/v1/registry?&&flag&x=", "/v1/registry", {{"flag", ""}, {"x", ""}}},
      {"/v1/registry?", "/v1/registry", {}},
      {"/a?k=v=w", "/a", {{"k", "v=w"}}},
  };
  for (const auto& c : cases) {
    auto [path, query] = splitTarget(c.target);
    EXPECT_EQ(path, c.path) << c.target;
    EXPECT_EQ(query, c.query) << c.target;
  }
}

}  // namespace
}  // namespace presence
