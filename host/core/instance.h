#pragma once

#include <string>
#include <string_view>

namespace tolven {

// The name one running instance holds (a session-bus name, and the lock file's place).
// One instance per data folder: two processes on the same stored queue and install id
// would send records twice, while a second data folder (XDG_DATA_HOME set elsewhere,
// as the tests do) shares nothing and may run beside it. The default folder keeps the
// plain identifier; any other gets the identifier plus a digest of the folder.
std::string instanceName(std::string_view identifier, std::string_view dataDir, std::string_view defaultDataDir);

}  // namespace tolven
