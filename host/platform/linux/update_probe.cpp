// The updater without the windows: runs the same check and install as the host, with the
// endpoints, key, version and install folder given on the command line, and prints what
// the page would receive as JSON lines. The update tests drive it against a local server.
//
//   tolven-update-probe --endpoint URL [--endpoint URL] --key BASE64 --current VERSION
//                       [--install-dir DIR] [--min-bytes N --window-ms MS --deadline-ms MS]
//                       check|install
// The transfer limits, when given, replace the built-in ones for every request.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "core/update_engine.h"
#include "update_http.h"

using json = nlohmann::ordered_json;
namespace update = tolven::update;

namespace {

void print(const json& line) {
  std::printf("%s\n", line.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr,
               "usage: tolven-update-probe --endpoint URL [--endpoint URL] --key BASE64 --current VERSION "
               "[--install-dir DIR] [--min-bytes N --window-ms MS --deadline-ms MS] check|install\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  update::UpdaterConfig config;
  std::string action;
  update::TransferLimits limits = update::kPackageLimits;
  bool limited = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--endpoint" && hasValue) config.endpoints.emplace_back(argv[++i]);
    else if (arg == "--key" && hasValue) config.publicKey = argv[++i];
    else if (arg == "--current" && hasValue) config.currentVersion = argv[++i];
    else if (arg == "--install-dir" && hasValue) config.installDir = argv[++i];
    else if (arg == "--min-bytes" && hasValue) limits.minBytes = std::stoull(argv[++i]);
    else if (arg == "--window-ms" && hasValue) limits.window = std::chrono::milliseconds(std::stoll(argv[++i]));
    else if (arg == "--deadline-ms" && hasValue) limits.deadline = std::chrono::milliseconds(std::stoll(argv[++i]));
    else if (arg == "check" || arg == "install") action = arg;
    else return usage();
    if (arg == "--min-bytes" || arg == "--window-ms" || arg == "--deadline-ms") limited = true;
  }
  if (action.empty() || config.endpoints.empty()) return usage();

  tolven::linux_host::CurlHttpClient http("Tolven-update-probe", limited ? limits : update::kPackageLimits,
                                          limited ? limits : update::kManifestLimits);
  const auto outcome = update::check(config, http);
  if (outcome.error) {
    print({{"result", "error"}, {"message", *outcome.error}});
    return 0;
  }
  if (!outcome.release) {
    print({{"result", "none"}});
    return 0;
  }
  print({{"result", "available"}, {"version", outcome.release->version},
         {"notes", outcome.release->notes ? json(*outcome.release->notes) : json(nullptr)}});
  if (action == "check") return 0;

  update::DownloadEvents events;
  events.started = [](std::optional<std::uint64_t> length) {
    json data = json::object();
    if (length) data["contentLength"] = *length;
    print({{"event", "Started"}, {"data", data}});
  };
  events.progress = [](std::uint64_t chunk) { print({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}); };
  events.finished = [] { print({{"event", "Finished"}, {"data", nullptr}}); };
  const auto failure = update::downloadAndInstall(config, *outcome.release, http, events);
  if (failure) print({{"result", "error"}, {"message", *failure}});
  else print({{"result", "installed"}});
  return 0;
}
