#pragma once

#include <functional>

namespace tolven::linux_host {

// Starts the watcher thread: it tests the process list every 5 s and calls `changed` on
// the main loop (never on its own thread) with each new answer, the first one included.
void startGameWatcher(std::function<void(bool running)> changed);

}  // namespace tolven::linux_host
