#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update_version.h"

namespace tolven::update {

// The platform key this build reads in a manifest's "platforms" object.
inline constexpr const char* kPlatformKey = "linux-x86_64";

// The largest manifest read; a real one is a few hundred bytes.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

inline constexpr const char* kNoValidRelease = "Could not fetch a valid release JSON from the remote";

struct PackageEntry {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// A release manifest ("latest.json") as read, before a platform is picked.
struct Manifest {
  std::string versionText;
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pubDate;
  bool hasPlatforms = false;
  std::map<std::string, PackageEntry> platforms;
  PackageEntry flat;  // "url" and "signature" at the top, used when "platforms" is absent
};

// The release the updater offers: the manifest's version and notes and this platform's package.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pubDate;
  std::string url;
  std::string signature;
};

template <typename T>
struct Parsed {
  std::optional<T> value;
  std::string error;  // set when value is empty
};

// True for an RFC 3339 date-time ("2026-04-01T12:00:00Z", "…T12:00:00.5+02:00").
bool isRfc3339(std::string_view text);

// Reads a manifest's body; an invalid one yields the reason as the updater reports it.
Parsed<Manifest> parseManifest(std::string_view body);

// This platform's package, or the flat url/signature when there is no "platforms" object.
Parsed<Release> selectPackage(const Manifest& manifest, const std::string& platform = kPlatformKey);

// One endpoint's answer. `reached` is false when no HTTP answer came (refused, timed out,
// too large, a redirect to another scheme); `status` is the HTTP status otherwise.
struct FetchReply {
  bool reached = false;
  long status = 0;
  std::string body;
  std::string error;
};

using Fetch = std::function<FetchReply(const std::string& url)>;

struct CheckOutcome {
  std::optional<std::string> error;  // the check failed
  std::optional<Release> release;    // a newer release; neither set means up to date
};

// Tries the endpoints in order until one gives a valid manifest; a release is offered
// when its version is above `current`.
CheckOutcome checkForRelease(const std::vector<std::string>& endpoints, const SemVer& current, const Fetch& fetch,
                             const std::string& platform = kPlatformKey);

}  // namespace tolven::update
