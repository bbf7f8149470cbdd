/*
 * Entry point: passes the arguments after the program name and TOLVEN_DEV to the option parser,
 * runs the host, and exits 1 with any failure on stderr.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/options.h"
#include "platform/host_platform.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const tolven::Options options = tolven::parseOptions(args, std::getenv("TOLVEN_DEV"));
  if (const auto failure = tolven::platform::runHost(options)) {
    std::fprintf(stderr, "error while running Tolven: %s\n", failure->c_str());
    return 1;
  }
  return 0;
}
