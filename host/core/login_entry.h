#pragma once

#include <string>

#include "host_services.h"
#include "result.h"

namespace tolven {

// Launch at login the XDG way: a desktop entry in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart) that starts our own executable with "--minimized".
struct LoginEntry {
  std::string folder;      // the autostart folder
  std::string fileName;    // "<identifier>.desktop"
  std::string name;        // the product name
  std::string executable;  // absolute path of the running program
};

// The entry's text. The executable is quoted by the desktop-entry rules, so a path with
// spaces, quotes or "%" still starts exactly this program with exactly one argument.
std::string loginEntryText(const LoginEntry& entry);

// Query answers whether the entry is present (and not marked hidden); Enable writes it
// (replacing an older one atomically); Disable removes it. Failures are "<path>: <reason>".
CommandResult applyLoginEntry(const LoginEntry& entry, LaunchAtLoginOp op);

}  // namespace tolven
