#pragma once

#include <span>
#include <string>

#include "commands.h"

// The host commands of the update channel. They only hand over to the platform's
// `UpdateService`, which does the network and file work off the main thread and answers
// later.
//
//   update_check    {}            -> null, or {version, currentVersion, notes, pubDate}
//   update_install  {version}     -> null once installed; "update:progress" events to the
//                                    calling window meanwhile: {event: "Started", data:
//                                    {contentLength?}}, {event: "Progress", data:
//                                    {chunkLength}}, {event: "Finished", data: null}
//   app_restart     {}            -> the process ends and the installed program starts
namespace tolven {

class UpdateService {
 public:
  virtual ~UpdateService() = default;
  virtual void check(const Respond& respond) = 0;
  virtual void install(const std::string& version, const std::string& caller, const Respond& respond) = 0;
  virtual void restart(const Respond& respond) = 0;
};

// Set once by the platform at start; without one the commands answer that updates are
// not available.
void setUpdateService(UpdateService* service);

std::span<const CommandDef> updateCommands();

}  // namespace tolven
