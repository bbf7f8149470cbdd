#pragma once

#include <span>

#include "commands.h"

// The host commands of the companion features: desktop notifications (notify_commands.h)
// and the journal export (export_commands.h).
namespace tolven {

std::span<const CommandDef> companionCommands();

}  // namespace tolven
