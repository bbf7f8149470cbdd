#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One backup in the folder, as the platform's listing found it.
struct StoredBackup {
  std::string name;
  std::uint64_t size = 0;
  double mtime = 0;  // ms since the epoch
};

// The automatic backups to remove, oldest first, so that one more backup of `size` bytes
// fits `limits`; nothing when even removing all of them would not make it fit.
std::optional<std::vector<std::string>> backupsToRemove(std::vector<StoredBackup> stored, std::uint64_t size,
                                                        const BackupLimits& limits = {});
// The refusal when only the user's own backups are left to make room.
std::string backupsFolderFull(const std::string& folder, const BackupLimits& limits = {});

CommandResult backupWrite(const std::string& folder, const std::string& name, std::string_view contents);
CommandResult backupList(const std::string& folder);
CommandResult backupRead(const std::string& folder, const std::string& name);

}  // namespace tolven
