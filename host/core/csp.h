#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolven {

struct Origin {
  std::string scheme;
  std::string hostPort;  // "host" or "host:port"
  std::string host;
};

// The origin of an absolute http(s) or ws(s) URL; nothing for anything else.
std::optional<Origin> parseOrigin(std::string_view url);

// Where the page may connect besides itself. Set at build time.
struct ConnectOrigins {
  std::string presenceUrl;
  std::string tileUrl;
  std::string updateUrl;
  std::string releaseDownloadUrl;
};

std::string buildCsp(const ConnectOrigins& origins);

// "tiles.example.app" -> "example.app": the hosting domain whose subdomains the default
// servers live on, and which the policy admits. Nothing for a bare domain, an address or localhost.
std::optional<std::string> parentDomain(std::string_view host);

}  // namespace tolven
