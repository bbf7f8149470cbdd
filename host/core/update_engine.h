#pragma once

#include <chrono>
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

// How slow a transfer may be. A host that drips a few bytes a second never trips a floor
// of one byte a second, so the floor is an amount per window: fewer than `minBytes` in
// any `window` ends the transfer, and so does running past `deadline` altogether (a host
// sending just enough per window would otherwise still hold it for hours).
struct TransferLimits {
  std::uint64_t minBytes = 64 * 1024;
  std::chrono::milliseconds window{30'000};
  std::chrono::milliseconds deadline{30 * 60'000};
};

inline constexpr TransferLimits kPackageLimits{};
inline constexpr TransferLimits kManifestLimits{64 * 1024, std::chrono::milliseconds(30'000),
                                                std::chrono::milliseconds(60'000)};

// Follows one transfer against its limits; the platform's client asks it as bytes arrive
// and while none do.
class TransferWatch {
 public:
  using Clock = std::chrono::steady_clock;
  TransferWatch(const TransferLimits& limits, Clock::time_point start)
      : limits_(limits), start_(start), windowStart_(start) {}
  // Nothing while the transfer may go on, else why it was stopped. `received` counts
  // every byte so far.
  std::optional<std::string> check(std::uint64_t received, Clock::time_point now);

 private:
  TransferLimits limits_;
  Clock::time_point start_;
  Clock::time_point windowStart_;
  std::uint64_t atWindowStart_ = 0;
};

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
