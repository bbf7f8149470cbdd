#include "update_engine.h"

#include "update_install.h"
#include "update_signature.h"

namespace tolven::update {

namespace {

std::string seconds(std::chrono::milliseconds ms) {
  const auto s = (ms.count() + 999) / 1000;
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

std::string amount(std::uint64_t bytes) {
  return bytes < 1024 ? std::to_string(bytes) + " bytes" : std::to_string(bytes / 1024) + " KiB";
}

}  // namespace

std::optional<std::string> TransferWatch::check(std::uint64_t received, Clock::time_point now) {
  if (now - start_ >= limits_.deadline) {
    return "the server did not finish within " + seconds(limits_.deadline);
  }
  // Whole windows only: a transfer is judged on what arrived over a window's full length.
  while (now - windowStart_ >= limits_.window) {
    if (received - atWindowStart_ < limits_.minBytes) {
      return "the server sent less than " + amount(limits_.minBytes) + " in " +
             seconds(limits_.window);
    }
    // Later windows count from what was there when this one ended; bytes that came in
    // one burst do not carry a slow stretch after it.
    windowStart_ += limits_.window;
    atWindowStart_ = received;
  }
  return std::nullopt;
}

CheckOutcome check(const UpdaterConfig& config, HttpClient& http) {
  const auto current = parseSemVer(config.currentVersion);
  if (!current) return {"the running version \"" + config.currentVersion + "\" is not a semantic version", std::nullopt};
  return checkForRelease(
      config.endpoints, *current, [&](const std::string& url) { return http.get(url, kMaxManifestBytes); },
      config.platform);
}

std::optional<std::string> downloadAndInstall(const UpdaterConfig& config, const Release& release, HttpClient& http,
                                              const DownloadEvents& events) {
  std::string package;
  if (auto failure = http.download(release.url, kMaxPackageBytes, package, events)) return failure;
  const auto key = parsePublicKey(config.publicKey);
  if (!key.value) return key.error;
  const auto signature = parseSignature(release.signature);
  if (!signature.value) return signature.error;
  if (auto refused = verify(*key.value, *signature.value, package)) return refused;
  return installPackage(package, config.installDir, release.version);
}

}  // namespace tolven::update
