#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolven {

// One embedded front-end file, keyed by its absolute path from the site root
// ("/index.html") and stored Brotli-compressed.
struct Asset {
  const char* path;
  const unsigned char* data;
  std::size_t compressedSize;
  std::size_t size;
};

struct AssetTable {
  const Asset* entries;
  std::size_t count;
};

struct AssetRequest {
  std::string path;  // may carry a query string or fragment; neither selects the file
};

struct AssetResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::string contentTypeFor(std::string_view path);

// Answers a request for the private origin from the embedded table; every response carries
// the content security policy `csp`.
AssetResponse serve(const AssetTable& table, const AssetRequest& request, const std::string& csp);

}  // namespace tolven
