#pragma once

#include <string>
#include <vector>

namespace tolven {

struct Options {
  bool minimized = false;   // "--minimized", exactly: the login launcher passes it
  bool automation = false;  // "--automation": let WebKitWebDriver drive the windows
  bool dev = false;         // "--dev" or TOLVEN_DEV=1: load the front end from the dev server
};

// Unknown arguments are ignored, as are ones that only resemble a flag.
Options parseOptions(const std::vector<std::string>& args, const char* devEnv);

}  // namespace tolven
