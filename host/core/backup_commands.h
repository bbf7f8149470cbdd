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
//                                    the folder holds at most kMaxBackupFiles backups and
//                                    kMaxBackupFolderBytes in all: the oldest automatic
//                                    backups ("auto-…") make room; the user's own are
//                                    never removed, so a write they alone would overfill
//                                    is refused
//   backup_list  {}               -> {folder, files: [{name, size, mtime}]}
//   backup_read  {name}           -> the file's bytes
namespace tolven {

inline constexpr std::uint64_t kMaxBackupBytes = 64ull << 20;
inline constexpr const char* kBackupsFolderName = "Tolven Backups";
inline constexpr std::size_t kMaxBackupFiles = 200;
inline constexpr std::uint64_t kMaxBackupFolderBytes = 1ull << 30;
// Backups the program writes on its own start with this; every other one is the user's.
inline constexpr const char* kAutomaticBackupPrefix = "auto-";

// Nothing when `name` may be used, else why not.
std::optional<std::string> checkBackupName(std::string_view name);

struct BackupLimits {
  std::size_t files = kMaxBackupFiles;
  std::uint64_t bytes = kMaxBackupFolderBytes;
};

CommandResult backupWrite(const std::string& folder, const std::string& name, std::string_view contents,
                          const BackupLimits& limits = {});
CommandResult backupList(const std::string& folder);
CommandResult backupRead(const std::string& folder, const std::string& name);

}  // namespace tolven
