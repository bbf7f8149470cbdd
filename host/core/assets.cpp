/*
 * Answers page requests from a table of Brotli-compressed embedded files. serve strips any query
 * or fragment, maps the root to "/index.html", finds the entry by exact path, decompresses it and
 * labels it by its file extension. Every answer, including the 404 and 500 text replies, carries
 * the given Content-Security-Policy header.
 */
#include "assets.h"

#include <brotli/decode.h>

#include <array>

namespace tolven {
namespace {

std::string_view stripQuery(std::string_view path) { return path.substr(0, path.find_first_of("?#")); }

// The table's size is the decompressed length. The buffer is made exactly that big, and the result
// counts only when Brotli succeeds and fills it exactly, so truncated or overlong data gives
// false.
bool decompress(const Asset& asset, std::string& out) {
  out.resize(asset.size);
  std::size_t written = asset.size;
  const auto status = BrotliDecoderDecompress(asset.compressedSize, asset.data, &written,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  return status == BROTLI_DECODER_RESULT_SUCCESS && written == asset.size;
}

AssetResponse textResponse(int status, std::string text, const std::string& csp) {
  return {status, "text/plain; charset=utf-8", std::move(text), {{"Content-Security-Policy", csp}}};
}

}  // namespace

std::string contentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // The extension is taken only when the last dot comes after the last slash, so "/v1.2/readme" is
  // octet-stream. Matching is case-sensitive, so ".PNG" is octet-stream too.
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view ext = path.substr(dot);
    for (const auto& [known, type] : kTypes) {
      if (ext == known) return std::string(type);
    }
  }
  return "application/octet-stream";
}

AssetResponse serve(const AssetTable& table, const AssetRequest& request, const std::string& csp) {
  std::string path(stripQuery(request.path));
  if (path.empty() || path == "/") path = "/index.html";
  // This is a linear scan with exact comparison, and the first entry with the path wins.
  for (std::size_t i = 0; i < table.count; ++i) {
    const Asset& asset = table.entries[i];
    if (path != asset.path) continue;
    AssetResponse response{200, contentTypeFor(path), {}, {{"Content-Security-Policy", csp}}};
    if (!decompress(asset, response.body)) return textResponse(500, "corrupt embedded file " + path, csp);
    return response;
  }
  return textResponse(404, "not found: " + path, csp);
}

}  // namespace tolven
