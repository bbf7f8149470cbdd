#include "update_engine.h"

#include "update_install.h"
#include "update_signature.h"

namespace tolven::update {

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
