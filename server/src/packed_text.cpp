/*
 * packText deflates text at level 1 and base64-encodes the result; unpackText reverses this,
 * giving nullopt for bad base64, a damaged or cut-off stream, trailing bytes or output over
 * maxBytes. The base64 helpers use the standard alphabet with '=' padding.
 */
#include "src/packed_text.hpp"

#include <zlib.h>

#include <array>
#include <new>
#include <cstdint>

namespace presence {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out;
  // Four digits per started group of three bytes: 4 bytes reserve 8.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two digits and "==", two leftover bytes give three digits and "=".
  if (i < size) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (i + 1 < size) v |= std::uint32_t{data[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> unbase64(std::string_view text) {
  // Built once; bytes outside the alphabet, '=' included, map to -1.
  static const auto values = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
  }();
  // Unpadded input is rejected, since the length must be a multiple of four.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  const std::size_t digits = text.size() - padding;
  // A '=' before the trailing padding maps to -1 and is rejected.
  for (std::size_t i = 0; i < digits; ++i) {
    int v = values[static_cast<unsigned char>(text[i])];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (i % 4 == 3) {
      out += static_cast<char>(acc >> 16);
      out += static_cast<char>((acc >> 8) & 0xff);
      out += static_cast<char>(acc & 0xff);
      acc = 0;
    }
  }
  // The last group: two digits make one byte, three make two.
  switch (digits % 4) {
    // Handles the last partial group; a lone digit (remainder 1) cannot form a byte and is
    // rejected.
    case 0: break;
    // Two digits hold 12 bits; the top 8 form the byte.
    case 2: out += static_cast<char>(acc >> 4); break;
    case 3:
      // Three digits hold 18 bits; the top 16 form two bytes.
      out += static_cast<char>(acc >> 10);
      out += static_cast<char>((acc >> 2) & 0xff);
      break;
    default: return std::nullopt;
  }
  return out;
}

}  // namespace

std::string packText(std::string_view text) {
  // The fastest level: the texts packed here are announcements of many
  // records alike, which even it shrinks about tenfold.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string deflated(size, '\0');
  // Any zlib failure surfaces as std::bad_alloc.
  if (compress2(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), 1) != Z_OK)
    throw std::bad_alloc();
  // compress2 set size to the real deflated length, so only that prefix is encoded.
  return base64(reinterpret_cast<const unsigned char*>(deflated.data()), size);
}

std::optional<std::string> unpackText(std::string_view packed, std::size_t maxBytes) {
  auto deflated = unbase64(packed);
  if (!deflated) return std::nullopt;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(deflated->data());
  z.avail_in = static_cast<uInt>(deflated->size());
  std::string out;
  int rc = Z_OK;
  char chunk[16384];
  // Each pass inflates at most 16 KiB into chunk and appends it.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    // Other codes, such as corrupt data, leave the loop with rc not at Z_STREAM_END.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(chunk, sizeof chunk - z.avail_out);
    // out may pass maxBytes by up to one chunk before this check stops the loop.
    if (out.size() > maxBytes) rc = Z_BUF_ERROR;
    // Input used up without the end of the stream: the data was cut off.
    else if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) rc = Z_DATA_ERROR;
  }
  // Leftover input after the stream's end counts as failure too.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  // Runs on every path past inflateInit, so zlib's state is always freed.
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace presence
