#include "game_watcher.h"

#include <glib.h>

#include <chrono>
#include <thread>

#include "core/game_process.h"

namespace tolven::linux_host {

void startGameWatcher(std::function<void(bool running)> changed) {
  // The watcher never touches GTK or the pages: it hands each change to the main loop.
  std::thread([changed = std::move(changed)] {
    GameState state;
    while (true) {
      if (const auto change = state.update(isGameRunning())) {
        struct Pending {
          const std::function<void(bool)>* changed;
          bool running;
        };
        g_idle_add(
            +[](gpointer data) {
              const auto* pending = static_cast<Pending*>(data);
              (*pending->changed)(pending->running);
              delete pending;
              return G_SOURCE_REMOVE;
            },
            new Pending{&changed, *change});
      }
      std::this_thread::sleep_for(std::chrono::seconds(5));
    }
  }).detach();
}

}  // namespace tolven::linux_host
