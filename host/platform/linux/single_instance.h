#pragma once

#include <functional>
#include <string>

namespace tolven::linux_host {

// One running instance per data folder (core/instance.h names it). The first start holds
// the name on the session bus; a later start asks that one to bring its main window
// forward and is told to exit. Without a session bus a lock file stands in, and a later
// start can only be told that another instance runs.
class SingleInstance {
 public:
  // Forwarded: the running instance was asked to show its window. AlreadyRunning: it runs,
  // but could not be reached (no session bus).
  enum class Role { First, Forwarded, AlreadyRunning };

  // `onLaterStart` runs on the main loop in the first instance whenever another start
  // asked it to come forward.
  Role claim(const std::string& name, std::function<void()> onLaterStart);

 private:
  std::function<void()> onLaterStart_;
  int lockFd_ = -1;  // held open (and locked) for the process's life
};

}  // namespace tolven::linux_host
