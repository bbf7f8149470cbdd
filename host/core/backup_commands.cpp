/*
 * Keeps the page's backups inside one folder. checkBackupName rules on names, backupsToRemove and
 * backupsFolderFull plan room and word the refusal, and on POSIX systems backupWrite, backupList
 * and backupRead do the file work. File access is relative to a descriptor for the opened folder,
 * so names resolve inside it, and links are not followed when files are opened or examined.
 * backupWrite validates, plans which automatic backups to drop, writes a temporary file, renames
 * it under a free name and only then unlinks the planned ones.
 */
#include "backup_commands.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "posix_write.h"
#include "text.h"

namespace tolven {
namespace {

using json = nlohmann::ordered_json;

// The file work is the system's: on Windows it lives in the platform layer, and only the
// name rules are shared.
#ifndef _WIN32
class Fd {
 public:
  // Owns one descriptor and closes it when destroyed. A negative value from a failed open is kept
  // but not closed, and copying is deleted so nothing is closed twice.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The error number is an argument so callers can save errno before cleanup calls change it.
std::string systemError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

#endif

bool endsWithJson(std::string_view name) {
  if (name.size() < 5) return false;
  return asciiLower(std::string(name.substr(name.size() - 5))) == ".json";
}

#ifndef _WIN32

// " (2)" before the extension: "a.json" -> "a (2).json".
std::string numbered(const std::string& name, int n) {
  // Relies on the five-character ".json" ending that checkBackupName requires, and keeps its case:
  // "a.JSON" becomes "a (3).JSON".
  return name.substr(0, name.size() - 5) + " (" + std::to_string(n) + ")" + name.substr(name.size() - 5);
}

double mtimeMillis(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
}

// The folder's backups: plain files with backup names; anything else there is not ours to count.
std::vector<StoredBackup> storedBackups(int dirFd) {
  std::vector<StoredBackup> found;
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
  // handed over and the caller's descriptor stays open. If either step fails, the folder looks
  // empty.
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return found;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return found;
  }
  while (const dirent* entry = ::readdir(dir)) {
    // This also skips ".", ".." and backupWrite's ".<name>.part" files, since no valid name starts
    // with a dot.
    if (checkBackupName(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    found.push_back({entry->d_name, static_cast<std::uint64_t>(st.st_size), mtimeMillis(st)});
  }
  ::closedir(dir);
  return found;
}
#endif

}  // namespace

std::optional<std::string> checkBackupName(std::string_view name) {
  if (name.empty() || name.size() > 120) return std::string("a backup's name is 1 to 120 characters long");
  if (name.front() == '.' || name.front() == ' ') return std::string("a backup's name cannot start with a dot or a space");
  // Slashes are not allowed, so a name cannot reach outside the folder. Any byte outside this set
  // is refused, including each byte of a non-ASCII character.
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                       c == '-' || c == '_' || c == '.' || c == '(' || c == ')';
    if (!plain) return std::string("a backup's name may hold only letters, digits, spaces and - _ . ( )");
  }
  if (!endsWithJson(name)) return std::string("a backup's name ends in .json");
  return std::nullopt;
}

std::optional<std::vector<std::string>> backupsToRemove(std::vector<StoredBackup> stored, std::uint64_t size,
                                                        const BackupLimits& limits) {
  // The totals include the new backup. With 200 stored, the new one makes 201 files, so under the
  // default limit of 200 one automatic backup must go.
  std::size_t files = stored.size() + 1;
  std::uint64_t bytes = size;
  for (const auto& b : stored) bytes += b.size;
  // From here only automatic backups are candidates, oldest modification time first. The user's
  // own backups stay in the totals.
  std::erase_if(stored, [](const StoredBackup& b) { return b.name.rfind(kAutomaticBackupPrefix, 0) != 0; });
  std::sort(stored.begin(), stored.end(), [](const StoredBackup& a, const StoredBackup& b) {
    return a.mtime != b.mtime ? a.mtime < b.mtime : a.name < b.name;
  });
  std::vector<std::string> removed;
  for (const auto& b : stored) {
    if (files <= limits.files && bytes <= limits.bytes) break;
    removed.push_back(b.name);
    files -= 1;
    bytes -= b.size;
  }
  if (files > limits.files || bytes > limits.bytes) return std::nullopt;
  return removed;
}

std::string backupsFolderFull(const std::string& folder, const BackupLimits& limits) {
  // The size is rounded up to whole MiB: the default limit prints 1024, and 1.5 MiB would print 2.
  return "cannot save the backup: the backups folder is full (at most " + std::to_string(limits.files) +
         " backups and " + std::to_string((limits.bytes + (1u << 20) - 1) >> 20) +
         " MiB in all) and only backups you made yourself are left in it. Move or delete some of them from " +
         folder + ", then try again.";
}

#ifndef _WIN32
CommandResult backupWrite(const std::string& folder, const std::string& name, std::string_view contents) {
  if (auto bad = checkBackupName(name)) return CommandResult::failure("cannot save the backup: " + *bad);
  if (contents.size() > kMaxBackupBytes) {
    return CommandResult::failure("cannot save the backup: it is larger than 64 MiB");
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return CommandResult::failure("cannot create the backups folder " + folder + ": " + ec.message());
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return CommandResult::failure(systemError("cannot open the backups folder " + folder, errno));

  // Decided before anything is written, and the old backups go only once the new one is
  // in place, so a refused or failed write removes nothing.
  const auto outdated = backupsToRemove(storedBackups(dir.get()), contents.size());
  if (!outdated) return CommandResult::failure(backupsFolderFull(folder));

  // Written under a temporary name and renamed into place, so a backup file is either
  // complete or absent, never half written.
  std::string temp = "." + name + ".part";
  ::unlinkat(dir.get(), temp.c_str(), 0);
  {
    // O_EXCL with O_NOFOLLOW never writes through anything already at that name, and the leftover
    // unlinked just above lets it succeed. The leading dot keeps the file out of this file's
    // listings, and the block closes it before the rename.
    Fd out(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return CommandResult::failure(systemError("cannot save the backup", errno));
    // fsync puts the contents on disk before the final name appears.
    if (!writeAll(out.get(), contents) || ::fsync(out.get()) != 0) {
      const int err = errno;
      ::unlinkat(dir.get(), temp.c_str(), 0);
      return CommandResult::failure(systemError("cannot save the backup", err));
    }
  }
  // An existing backup is never replaced: the new one takes the next free number.
  std::string finalName = name;
  // The name is tried as given, then " (2)" up to " (999)" on each EEXIST. Any other error, or a
  // taken " (999)", removes the temporary file and fails.
  for (int n = 2;; ++n) {
    if (::renameat2(dir.get(), temp.c_str(), dir.get(), finalName.c_str(), RENAME_NOREPLACE) == 0) break;
    const int err = errno;
    if (err != EEXIST || n > 999) {
      ::unlinkat(dir.get(), temp.c_str(), 0);
      return CommandResult::failure(systemError("cannot save the backup", err));
    }
    finalName = numbered(name, n);
  }
  // Removal errors are ignored because the backup is already saved. The folder fsync then persists
  // the rename and the removals.
  for (const auto& old : *outdated) ::unlinkat(dir.get(), old.c_str(), 0);
  ::fsync(dir.get());
  json result = json::object();
  result["name"] = finalName;
  result["path"] = (std::filesystem::path(folder) / finalName).string();
  return CommandResult::json(std::move(result));
}

CommandResult backupList(const std::string& folder) {
  json files = json::array();
  // Lists every valid-named plain file, automatic or not, unsorted. A missing folder gives an
  // empty list.
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (checkBackupName(name)) continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      json item = json::object();
      item["name"] = name;
      item["size"] = static_cast<std::uint64_t>(st.st_size);
      item["mtime"] = mtimeMillis(st);
      files.push_back(std::move(item));
    }
    ::closedir(dir);
  } else if (errno != ENOENT) {
    return CommandResult::failure(systemError("cannot list the backups folder " + folder, errno));
  }
  json result = json::object();
  result["folder"] = folder;
  result["files"] = std::move(files);
  return CommandResult::json(std::move(result));
}

CommandResult backupRead(const std::string& folder, const std::string& name) {
  if (auto bad = checkBackupName(name)) return CommandResult::failure("cannot read the backup: " + *bad);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return CommandResult::failure(systemError("cannot open the backups folder " + folder, errno));
  // A link in the folder could name any file; only the folder's own files are read.
  Fd in(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return CommandResult::failure(systemError("cannot read the backup " + name, errno));
  // O_NONBLOCK keeps the open from waiting on a FIFO that has a backup's name, and this fstat then
  // refuses anything but a plain file.
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return CommandResult::failure("cannot read the backup " + name + ": not a plain file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxBackupBytes) {
    return CommandResult::failure("This file is too large to be a Tolven backup (over 64 MB).");
  }
  // The buffer is sized from fstat. EINTR retries the read, an early end trims the buffer to what
  // was read, and a file that grew meanwhile is read only up to its earlier size.
  Bytes bytes(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(in.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CommandResult::failure(systemError("cannot read the backup " + name, errno));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return CommandResult::bytes(std::move(bytes));
}

#endif

}  // namespace tolven
