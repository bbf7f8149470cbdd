#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update_manifest.h"

// Installing an update package on Linux: a gzip-compressed tar of the program's install
// folder, whose single top folder is "tolven". It is unpacked beside the installed folder
// and swapped in with one atomic rename, so at every moment the install path holds either
// the whole old program or the whole new one.
namespace tolven::update {

inline constexpr const char* kPackageRoot = "tolven";
// Beside the program in an installed copy; a folder without it (a build tree) is never replaced.
inline constexpr const char* kReleaseMarker = "release.json";
inline constexpr const char* kProgramName = "tolven";
inline constexpr const char* kStagingPrefix = ".tolven-update-";
// Beside the install folder while an install runs: every updater of the folders in that
// parent (several Tolven processes may run, each with its own data folder) takes it for
// its whole install, so staging folders and the swap never cross.
inline constexpr const char* kInstallLockName = ".tolven-update.lock";
inline constexpr std::chrono::milliseconds kInstallLockWait{120'000};
inline constexpr std::uint64_t kMaxUnpackedBytes = 1ull << 30;
inline constexpr std::size_t kMaxEntries = 10000;
inline constexpr const char* kMoveFailed = "Failed to move the new app into place";

enum class EntryType { File, Directory, Symlink, Hardlink, Device, Fifo, Socket, Unknown };

struct ArchiveEntry {
  std::string path;
  EntryType type = EntryType::File;
  std::string linkTarget;  // symbolic link text, or the archive path a hard link names
};

// The entry's path inside the program folder ("" for the folder itself), or why the
// package is refused. Paths must be relative, free of "..", inside "tolven/"; links must
// not lead outside; device files, pipes and sockets are refused.
Parsed<std::string> checkEntry(const ArchiveEntry& entry);

// Unpacks a package held in memory into `dest` (an empty folder). Every entry is checked
// before anything of it is written; on failure `dest` may hold a partial copy.
std::optional<std::string> unpackPackage(std::string_view package, const std::string& dest);

// The version written in a program folder's release marker, if it has one.
std::optional<std::string> installedVersion(const std::string& programDir);

// Unpacks the verified package beside `installDir` and swaps it in. `expectedVersion` must
// be the version the package's marker names. Nothing of the installed program changes on
// failure.
std::optional<std::string> installPackage(std::string_view package, const std::string& installDir,
                                          const std::string& expectedVersion,
                                          std::chrono::milliseconds lockWait = kInstallLockWait);

// The install lock beside a folder, held until destroyed. A holder removes the lock file
// as it lets go, so nothing stays beside the program between installs.
class InstallLock {
 public:
  // Waits up to `wait` for another updater to finish; the error text when it did not or
  // the lock could not be taken.
  static std::optional<std::string> acquire(const std::string& installDir, std::chrono::milliseconds wait,
                                            std::optional<InstallLock>& lock);
  InstallLock(InstallLock&& other) noexcept;
  InstallLock& operator=(InstallLock&&) = delete;
  InstallLock(const InstallLock&) = delete;
  ~InstallLock();

 private:
  InstallLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// Removes what an interrupted install left beside `installDir`; nothing while another
// updater holds the install lock (its staging folder is not a leftover).
void removeLeftovers(const std::string& installDir);

}  // namespace tolven::update
