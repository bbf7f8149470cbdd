#pragma once

#include <string>

#include "core/update_engine.h"

namespace tolven::linux_host {

// The updater's HTTP client over libcurl: http and https only (redirects too), a bounded
// body, no endless waits on a stalled or dripping server.
class CurlHttpClient final : public update::HttpClient {
 public:
  explicit CurlHttpClient(std::string userAgent, update::TransferLimits packageLimits = update::kPackageLimits,
                          update::TransferLimits manifestLimits = update::kManifestLimits);
  update::FetchReply get(const std::string& url, std::size_t maxBytes) override;
  std::optional<std::string> download(const std::string& url, std::uint64_t maxBytes, std::string& body,
                                      const update::DownloadEvents& events) override;

 private:
  std::string userAgent_;
  update::TransferLimits packageLimits_;
  update::TransferLimits manifestLimits_;
};

}  // namespace tolven::linux_host
