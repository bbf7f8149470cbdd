/*
 * Tests the embedded asset server along with content types, the Content-Security-Policy builder
 * and origin parsing. The fixture Brotli-compresses a few fixed texts and builds an AssetTable
 * from Asset entries. Each entry holds a path, a pointer to the compressed bytes, the compressed
 * length and the expected decoded length. serve looks a path up in that table and returns a
 * status, a content type, a body and a single CSP header. buildCsp turns four configured URLs into
 * the policy text, and parseOrigin extracts the scheme and host:port that the policy is built
 * from.
 */
#include "core/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "core/csp.h"

namespace tolven {
namespace {

// The buffer is sized from BrotliEncoderMaxCompressedSize plus some slack. `size` goes in as the
// buffer's capacity and comes back as the number of bytes written, so the resize trims the unused
// tail.
std::vector<unsigned char> compress(const std::string& input) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(input.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                        reinterpret_cast<const std::uint8_t*>(input.data()), &size, out.data());
  out.resize(size);
  return out;
}

class AssetServer : public ::testing::Test {
 protected:
  const std::string html = "<!doctype html><title>Tolven</title>";
  const std::string script = std::string(5000, 'x') + "export const a = 1;";
  // Members are initialised in declaration order, so these vectors exist before `entries` takes
  // pointers into them. The fixture must therefore outlive any use of `table`.
  std::vector<unsigned char> htmlData = compress(html), scriptData = compress(script);
  std::vector<unsigned char> fontData = compress("wOF2");
  // The last field is the decoded size the table expects. /broken.css reuses the HTML bytes but
  // claims one byte more, so decoding cannot match that size and serve answers 500.
  std::vector<Asset> entries{{"/index.html", htmlData.data(), htmlData.size(), html.size()},
                             {"/assets/index-abc123.js", scriptData.data(), scriptData.size(), script.size()},
                             {"/assets/font.woff2", fontData.data(), fontData.size(), 4},
                             {"/broken.css", htmlData.data(), htmlData.size(), html.size() + 1}};
  AssetTable table{entries.data(), entries.size()};
  const std::string csp = "default-src 'self'";
};

// Both "" and "/" serve index.html, and a query ("?") or fragment ("#") is cut off before the
// lookup. Paths are matched exactly and case-sensitively, and ".." is not resolved, so those paths
// miss with a 404 whose body echoes the requested path.
TEST_F(AssetServer, FindsFilesByPathIgnoringTheQuery) {
  const struct {
    std::string path;
    int status;
    std::string contentType, body;
  } cases[] = {
      {"/index.html", 200, "text/html; charset=utf-8", html},
      {"/", 200, "text/html; charset=utf-8", html},
      {"", 200, "text/html; charset=utf-8", html},
      {"/index.html?overlay=1", 200, "text/html; charset=utf-8", html},
      {"/?overlay=1", 200, "text/html; charset=utf-8", html},
      {"/index.html#top", 200, "text/html; charset=utf-8", html},
      {"/assets/index-abc123.js?v=2", 200, "text/javascript; charset=utf-8", script},
      {"/assets/font.woff2", 200, "font/woff2", "wOF2"},
      {"/missing.js", 404, "text/plain; charset=utf-8", "not found: /missing.js"},
      {"/INDEX.HTML", 404, "text/plain; charset=utf-8", "not found: /INDEX.HTML"},
      {"/assets/../index.html", 404, "text/plain; charset=utf-8", "not found: /assets/../index.html"},
      {"/broken.css", 500, "text/plain; charset=utf-8", "corrupt embedded file /broken.css"},
  };
  for (const auto& c : cases) {
    const AssetResponse r = serve(table, {c.path}, csp);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.contentType, c.contentType) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    // Every response carries exactly one header, the policy passed to serve, and this includes the
    // 404 and 500 responses.
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0], std::make_pair(std::string("Content-Security-Policy"), csp)) << c.path;
  }
}

// Only a lowercase extension on the final path segment counts. "/a.JS" and a dot inside a
// directory name both fall back to application/octet-stream.
TEST(ContentType, FollowsTheExtension) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/a.html", "text/html; charset=utf-8"}, {"/a.js", "text/javascript; charset=utf-8"},
      {"/a.mjs", "text/javascript; charset=utf-8"}, {"/a.css", "text/css; charset=utf-8"},
      {"/f.woff", "font/woff"}, {"/f.woff2", "font/woff2"}, {"/i.svg", "image/svg+xml"},
      {"/i.png", "image/png"}, {"/d.json", "application/json"}, {"/x", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"}, {"/a.JS", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(contentTypeFor(c.path), c.type) << c.path;
}

TEST(Csp, AllowsExactlyTheConfiguredOrigins) {
  const std::string csp = buildCsp({"http://127.0.0.1:8787", "https://tiles.tolven.app", "https://github.com",
                                    "https://objects.githubusercontent.com"});
  EXPECT_EQ(csp,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https://tiles.tolven.app; "
            "media-src 'self' data:; connect-src 'self' ipc: ipc://localhost https://127.0.0.1:8787 wss://127.0.0.1:8787 "
            "http://127.0.0.1:8787 ws://127.0.0.1:8787 https://tiles.tolven.app https://*.tolven.app "
            "wss://*.tolven.app https://github.com https://objects.githubusercontent.com http://localhost:* "
            "ws://localhost:* http://127.0.0.1:*");
  EXPECT_EQ(csp.find("script-src"), std::string::npos) << "scripts fall back to default-src 'self'";
}

// Trailing paths are dropped and only origins remain. An https presence server adds only its https
// and wss forms, and empty URLs add nothing.
TEST(Csp, HostedPresenceServerAddsItsCloudDomainOnce) {
  const std::string csp = buildCsp({"https://presence.tolven.app/", "https://tiles.tolven.app/x/", "", ""});
  EXPECT_NE(csp.find("https://presence.tolven.app wss://presence.tolven.app https://tiles.tolven.app "
                     "https://*.tolven.app wss://*.tolven.app http://localhost:*"),
            std::string::npos)
      << csp;
  EXPECT_EQ(csp.find("http://presence"), std::string::npos);
}

// img-src lists only the tile server's origin. An http tile origin is also listed under https, and
// an empty tile URL leaves just 'self' data: blob:.
TEST(Csp, PicturesLoadFromThePageNotesAndTheTileServerOnly) {
  const struct {
    const char* tileUrl;
    const char* imgSrc;
  } cases[] = {
      {"https://tiles.tolven.app/x/", "img-src 'self' data: blob: https://tiles.tolven.app;"},
      {"http://127.0.0.1:9000/tiles/", "img-src 'self' data: blob: https://127.0.0.1:9000 http://127.0.0.1:9000;"},
      {"", "img-src 'self' data: blob:;"},
  };
  for (const auto& c : cases) {
    const std::string csp = buildCsp({"https://presence.tolven.app/", c.tileUrl, "", ""});
    EXPECT_NE(csp.find(c.imgSrc), std::string::npos) << csp;
    // A bare "https:" source would admit pictures from every https host, so it must never appear.
    EXPECT_EQ(csp.find(" https:;"), std::string::npos) << "no picture from any https host: " << csp;
  }
}

// Scheme matching ignores case, while host case, IPv6 brackets and the port are kept and the query
// is dropped. Schemes other than http(s)/ws(s), a missing scheme, an empty host and user info all
// give nullopt.
TEST(Origin, ParsesSchemeAndHostPort) {
  const struct {
    const char* url;
    std::optional<std::string> hostPort;
  } cases[] = {
      {"https://tiles.example.com/maps/", "tiles.example.com"}, {"http://127.0.0.1:8787", "127.0.0.1:8787"},
      {"HTTPS://Example.com?q", "Example.com"},                  {"wss://[::1]:9/x", "[::1]:9"},
      {"ftp://example.com", std::nullopt},                      {"example.com", std::nullopt},
      {"https://", std::nullopt},                               {"https://user@evil.com", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto origin = parseOrigin(c.url);
    // Only hostPort is compared, and a refused URL must be nullopt on both sides.
    EXPECT_EQ(origin ? std::optional(origin->hostPort) : std::nullopt, c.hostPort) << c.url;
  }
}

}  // namespace
}  // namespace tolven
