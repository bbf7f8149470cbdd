#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolven {

// The game-process test on one name: "swtor", "swtor.exe" or anything starting with
// "swtor.", ASCII case ignored.
bool isGameProcessName(std::string_view name);

// The executable name a process was started with: the last component of argv[0] as
// found in /proc/<pid>/cmdline. Wine and Proton keep the Windows path there
// ("C:\\Program Files\\...\\swtor.exe"), so backslashes separate components too.
std::string executableName(std::string_view cmdline);

// Scans a procfs tree (normally "/proc") afresh and answers whether any process, by
// its reported name (comm) or by its executable name, passes the game-process test.
bool isGameRunning(const std::string& procRoot = "/proc");

// The watcher's memory between passes: nothing before the first test, then the last
// answer. `update` returns the answer when it must be announced, i.e. when it changed.
class GameState {
 public:
  std::optional<bool> update(bool running) {
    if (last_ == running) return std::nullopt;
    last_ = running;
    return running;
  }

 private:
  std::optional<bool> last_;
};

}  // namespace tolven
