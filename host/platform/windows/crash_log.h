#pragma once

#include <string>

namespace tolven::win {

// Writes a line about an unhandled exception (its code and address, the time) to
// `<dataFolder>\crash.log` and to the error stream before the process ends, so a report
// from a user's machine says where it broke.
void installCrashLog(const std::wstring& dataFolder);

}  // namespace tolven::win
