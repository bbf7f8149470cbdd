/*
 * Each flag is set only by an argument equal to it, so "--dev=1" sets nothing; the environment
 * turns dev mode on only for exactly "1".
 */
#include "options.h"

#include <string_view>

namespace tolven {

Options parseOptions(const std::vector<std::string>& args, const char* devEnv) {
  Options options;
  for (const std::string& arg : args) {
    if (arg == "--minimized") options.minimized = true;
    if (arg == "--automation") options.automation = true;
    if (arg == "--dev") options.dev = true;
  }
  if (devEnv != nullptr && std::string_view(devEnv) == "1") options.dev = true;
  return options;
}

}  // namespace tolven
