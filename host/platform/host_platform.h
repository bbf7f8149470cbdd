#pragma once

#include <optional>
#include <string>

#include "core/options.h"

namespace tolven::platform {

// Builds both windows, runs the setup step and then the event loop until the process is
// told to exit. Returns the description of what failed when the application could not
// start, nothing after a normal exit. Each platform provides one implementation.
std::optional<std::string> runHost(const Options& options);

}  // namespace tolven::platform
