#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "core/host_services.h"
#include "core/update_commands.h"
#include "core/update_engine.h"
#include "core/update_session.h"

namespace tolven::linux_host {

// The update channel on Linux: the check and the download run on worker threads over
// libcurl; answers and progress events are handed to the main loop, which alone talks to
// the pages. The installed program is the folder holding the running executable.
class LinuxUpdateService final : public UpdateService {
 public:
  LinuxUpdateService(HostServices& host, update::UpdaterConfig config);

  void check(const Respond& respond) override;
  void install(const std::string& version, const std::string& caller, const Respond& respond) override;
  void restart(const Respond& respond) override;
  bool selfUpdates() const override { return !config_.publicKey.empty(); }

 private:
  void restartNow(const Respond& respond);

  HostServices& host_;
  update::UpdaterConfig config_;
  update::UpdateSession session_;  // main thread only
};

// The folder of the running executable.
std::string programFolder();

// The build's updater settings for the running program.
update::UpdaterConfig builtInUpdaterConfig();

// Registers the update commands' service and the backups folder; called once at start.
void startUpdateChannel(HostServices& host, const std::string& documentsFolder);

// A program started by a restart waits here until the process it replaces has ended, so
// the two never hold the single-instance name at the same time.
void awaitReplacedProcess();

}  // namespace tolven::linux_host
