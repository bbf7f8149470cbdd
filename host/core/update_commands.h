#pragma once

#include <span>
#include <string>

#include "commands.h"

// The host commands of the update channel and of the page's backups. The update commands
// hand over to the platform's `UpdateService`, which does the network and file work off
// the main thread and answers later; the backup commands run at once (backup_commands.h).
//
//   update_check    {}               -> null, or {version, currentVersion, notes, pubDate}
//   update_install  {version}        -> null once installed; "update:progress" events to the
//                                       calling window meanwhile: {event: "Started", data:
//                                       {contentLength?}}, {event: "Progress", data:
//                                       {chunkLength}}, {event: "Finished", data: null}
//   app_restart     {}               -> the process ends and the installed program starts;
//                                       while an install runs, once it has ended well
//   update_channel  {}               -> {selfUpdate}: false in a build that cannot replace
//                                       itself (no release key), which its package manager
//                                       or its user updates
//   backup_write    {name, contents} -> {name, path}
//   backup_list     {}               -> {folder, files: [{name, size, mtime}]}
//   backup_read     {name}           -> the file's bytes
//   backup_prune    {keep}           -> {removed: [names]} (auto_backups.h)
namespace tolven {

class UpdateService {
 public:
  virtual ~UpdateService() = default;
  virtual void check(const Respond& respond) = 0;
  virtual void install(const std::string& version, const std::string& caller, const Respond& respond) = 0;
  virtual void restart(const Respond& respond) = 0;
  virtual bool selfUpdates() const = 0;
};

// Set once by the platform at start; until then the update commands answer that updates
// are not available and the backup commands that there is no backups folder.
void setUpdateService(UpdateService* service);
void setBackupsFolder(std::string folder);

std::span<const CommandDef> updateCommands();

}  // namespace tolven
