#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "update_manifest.h"

// The updater's three steps as the page sees them (check, download and install), over an
// HTTP client the platform provides. Everything here runs on a worker thread.
namespace tolven::update {

// The largest package downloaded; a release is a few tens of megabytes.
inline constexpr std::uint64_t kMaxPackageBytes = 256ull << 20;

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // manifest addresses, tried in order
  std::string publicKey;               // the build setting: base64 of the minisign key file
  std::string currentVersion;
  std::string installDir;              // the folder holding the running program
  std::string platform = kPlatformKey;
};

// Download progress, in the order the page receives it.
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> contentLength)> started;
  std::function<void(std::uint64_t chunkLength)> progress;
  std::function<void()> finished;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // A small document (the manifest), read whole up to `maxBytes`.
  virtual FetchReply get(const std::string& url, std::size_t maxBytes) = 0;
  // The package into `body`, reporting progress; the error text when the download failed.
  virtual std::optional<std::string> download(const std::string& url, std::uint64_t maxBytes, std::string& body,
                                              const DownloadEvents& events) = 0;
};

CheckOutcome check(const UpdaterConfig& config, HttpClient& http);

// Downloads the release's package, verifies its signature with the configured key and
// installs it; the error text when any step failed (the installed program is unchanged).
std::optional<std::string> downloadAndInstall(const UpdaterConfig& config, const Release& release, HttpClient& http,
                                              const DownloadEvents& events);

}  // namespace tolven::update
