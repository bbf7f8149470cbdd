#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

// The page's backups: the only files the host writes besides its own data, and only into
// one folder ("Tolven Backups" under the user's documents). Names are plain file names
// ending in ".json"; nothing outside that folder can be named, written or read.
//
//   backup_write {name, contents} -> {name, path}   (a new file; an existing name gets " (2)" …)
//   backup_list  {}               -> {folder, files: [{name, size, mtime}]}
//   backup_read  {name}           -> the file's bytes
namespace tolven {

inline constexpr std::uint64_t kMaxBackupBytes = 64ull << 20;
inline constexpr const char* kBackupsFolderName = "Tolven Backups";

// Nothing when `name` may be used, else why not.
std::optional<std::string> checkBackupName(std::string_view name);

CommandResult backupWrite(const std::string& folder, const std::string& name, std::string_view contents);
CommandResult backupList(const std::string& folder);
CommandResult backupRead(const std::string& folder, const std::string& name);

}  // namespace tolven
