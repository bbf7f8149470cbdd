#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

// The automatic backups in the backups folder: files named "auto-<date>….json" that the
// page writes once a day and before an update. Their names begin with the local date and
// time, so name order is age order; only they are ever removed, the user's own backups
// never.
//
//   backup_prune {keep} -> {removed: [names]}   (all but the `keep` newest automatic backups)
namespace tolven {

inline constexpr std::string_view kAutoBackupPrefix = "auto-";

bool isAutoBackupName(std::string_view name);

CommandResult backupPrune(const std::string& folder, std::uint64_t keep);

}  // namespace tolven
