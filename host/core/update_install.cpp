/*
 * Installs an update package over the program folder. installPackage takes a file lock in the
 * install folder's parent and clears staging folders left by ended updaters. It then unpacks the
 * tar.gz into a new staging folder beside the install folder, checks for an executable program and
 * the expected release marker, syncs the result and exchanges it with the install folder.
 * checkEntry and insideRoot decide for each archive entry whether it may land, and where, below
 * the staging root. InstallLock's holder unlinks the lock file as it lets go, which acquire
 * detects by comparing inodes.
 */
#include "update_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "posix_write.h"

namespace tolven::update {
namespace fs = std::filesystem;
namespace {

// Splits on "/" and drops empty and "." parts, so "a//./b/" gives ["a", "b"]; ".." is kept for the
// callers to refuse.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find('/', start);
    const auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

Parsed<std::string> refuse(const std::string& path, const std::string& why) {
  return {std::nullopt, "The update package is refused: \"" + path + "\" " + why};
}

// The path below the package root, or a refusal.
Parsed<std::string> insideRoot(const std::string& path) {
  if (path.empty()) return refuse(path, "has no name");
  if (path.front() == '/') return refuse(path, "has an absolute path");
  // A NUL would cut the name short once it reaches the C calls through c_str().
  if (path.find('\0') != std::string::npos) return refuse(path, "has a NUL byte in its name");
  const auto parts = components(path);
  for (const auto part : parts) {
    if (part == "..") return refuse(path, "leaves the program folder");
  }
  // Example: "./<root>/lib/a.so" yields "lib/a.so"; "<root>" or "<root>/" yields an empty path,
  // meaning the root itself.
  if (parts.empty() || parts.front() != kPackageRoot) return refuse(path, "lies outside the \"tolven\" folder");
  std::string rel;
  for (std::size_t i = 1; i < parts.size(); ++i) rel += (rel.empty() ? "" : "/") + std::string(parts[i]);
  return {rel, {}};
}

std::string systemError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

EntryType typeOf(archive_entry* e) {
  // Tested before the file type, so an entry with a hard-link target is a Hardlink whatever type
  // it reports.
  if (archive_entry_hardlink(e) != nullptr) return EntryType::Hardlink;
  switch (archive_entry_filetype(e)) {
    case AE_IFREG: return EntryType::File;
    case AE_IFDIR: return EntryType::Directory;
    case AE_IFLNK: return EntryType::Symlink;
    case AE_IFCHR:
    case AE_IFBLK: return EntryType::Device;
    case AE_IFIFO: return EntryType::Fifo;
    case AE_IFSOCK: return EntryType::Socket;
    default: return EntryType::Unknown;
  }
}

std::optional<std::string> writeFile(archive* a, const fs::path& target, mode_t mode, std::uint64_t& budget) {
  // O_EXCL and O_NOFOLLOW make the open fail when an earlier entry already made this path, as a
  // file or a link, so data never goes through a link or over another entry.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return systemError("The update package could not be unpacked (" + target.string() + ")", errno);
  std::optional<std::string> failure;
  char buffer[65536];
  while (true) {
    const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      failure = std::string("The update package is damaged: ") + archive_error_string(a);
      break;
    }
    // Compared before subtracting so the unsigned budget cannot wrap; one budget covers all files
    // of a package.
    if (static_cast<std::uint64_t>(n) > budget) {
      failure = "The update package unpacks to more than 1 GiB";
      break;
    }
    budget -= static_cast<std::uint64_t>(n);
    if (!writeAll(fd, std::string_view(buffer, static_cast<std::size_t>(n)))) {
      failure = systemError("The update package could not be unpacked (" + target.string() + ")", errno);
      break;
    }
  }
  // The swap must never put a folder in place whose files are still only in the page cache.
  if (!failure && ::fsync(fd) != 0) failure = systemError("The update package could not be written", errno);
  ::close(fd);
  return failure;
}

void syncFolder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Exchanges two paths atomically; falls back to two renames on file systems without it.
std::optional<std::string> swapIn(const fs::path& fresh, const fs::path& installDir, const fs::path& stagingOld) {
  // Staging sits in the install folder's parent, so both paths are on one file system; after an
  // exchange the old program sits at `fresh`, inside staging.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installDir.c_str(), RENAME_EXCHANGE) == 0) return std::nullopt;
  const int err = errno;
  // Only these errors mean the exchange is unsupported; with any other, neither folder has moved.
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return systemError(kMoveFailed, err);
  // Between these two renames the install path is briefly empty; only file systems without
  // an atomic exchange (some network and FUSE mounts) take this way.
  if (::rename(installDir.c_str(), stagingOld.c_str()) != 0) return systemError(kMoveFailed, errno);
  if (::rename(fresh.c_str(), installDir.c_str()) != 0) {
    const int moveErr = errno;
    ::rename(stagingOld.c_str(), installDir.c_str());
    return systemError(kMoveFailed, moveErr);
  }
  return std::nullopt;
}

}  // namespace

Parsed<std::string> checkEntry(const ArchiveEntry& entry) {
  auto rel = insideRoot(entry.path);
  if (!rel.value) return rel;
  switch (entry.type) {
    case EntryType::File:
    case EntryType::Directory:
      return rel;
    case EntryType::Symlink: {
      // With no absolute target and no ".." anywhere, resolving a link can only go down
      // from the folder it sits in, however links chain.
      const std::string& target = entry.linkTarget;
      if (target.empty() || target.front() == '/') return refuse(entry.path, "is a link leading outside the program folder");
      for (const auto part : components(target)) {
        if (part == "..") return refuse(entry.path, "is a link leading outside the program folder");
      }
      // A link in the root's own place would stand for the whole program folder.
      if (rel.value->empty()) return refuse(entry.path, "replaces the program folder with a link");
      return rel;
    }
    case EntryType::Hardlink: {
      // The target must lie under the root as well; linkat later needs it to exist in staging
      // already.
      const auto target = insideRoot(entry.linkTarget);
      if (!target.value) return refuse(entry.path, "is a link leading outside the program folder");
      return rel;
    }
    case EntryType::Device:
      return refuse(entry.path, "is a device file");
    case EntryType::Fifo:
    case EntryType::Socket:
    case EntryType::Unknown:
      return refuse(entry.path, "is not a plain file, folder or link");
  }
  return refuse(entry.path, "is of an unknown kind");
}

std::optional<std::string> unpackPackage(std::string_view package, const std::string& dest) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  // Only gzip-compressed tar is enabled, so other formats fail at open or at the first header.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return std::string("The update package is damaged or not a tar.gz archive: ") + archive_error_string(a.get());
  }
  const fs::path root = fs::path(dest) / kPackageRoot;
  std::uint64_t budget = kMaxUnpackedBytes;
  std::size_t count = 0;
  bool sawEntry = false;
  while (true) {
    archive_entry* e = nullptr;
    const int status = archive_read_next_header(a.get(), &e);
    if (status == ARCHIVE_EOF) break;
    // Warnings let the entry through; any other status that is not OK ends the unpack.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      return std::string("The update package is damaged: ") + archive_error_string(a.get());
    }
    if (++count > kMaxEntries) return std::string("The update package holds too many files");
    const char* name = archive_entry_pathname(e);
    // A missing name or symlink target stays "", which checkEntry refuses.
    ArchiveEntry entry{name != nullptr ? name : "", typeOf(e), ""};
    if (entry.type == EntryType::Symlink && archive_entry_symlink(e) != nullptr) entry.linkTarget = archive_entry_symlink(e);
    if (entry.type == EntryType::Hardlink) entry.linkTarget = archive_entry_hardlink(e);
    const auto rel = checkEntry(entry);
    if (!rel.value) return rel.error;
    const fs::path target = rel.value->empty() ? root : root / *rel.value;
    std::error_code ec;
    sawEntry = true;
    // Parents are made for each entry, so an archive without folder entries still unpacks; for the
    // root entry the root itself is made.
    fs::create_directories(rel.value->empty() ? root : target.parent_path(), ec);
    if (ec) return "The update package could not be unpacked: " + ec.message();
    // Set-id and sticky bits and write access for others never come from a package.
    const mode_t mode = static_cast<mode_t>(archive_entry_perm(e)) & 0755;
    switch (entry.type) {
      case EntryType::Directory:
        // Owner rwx is forced so later entries can be made inside and remove_all can clear it; a
        // folder already made by create_directories for an earlier entry is accepted.
        if (!rel.value->empty() && ::mkdir(target.c_str(), mode | 0700) != 0 && errno != EEXIST) {
          return systemError("The update package could not be unpacked (" + target.string() + ")", errno);
        }
        break;
      case EntryType::File:
        if (auto failure = writeFile(a.get(), target, mode | 0600, budget)) return failure;
        break;
      case EntryType::Symlink:
        if (::symlink(entry.linkTarget.c_str(), target.c_str()) != 0) {
          return systemError("The update package could not be unpacked (" + target.string() + ")", errno);
        }
        break;
      case EntryType::Hardlink: {
        // insideRoot accepted this target in checkEntry, so .value is set; the source must already
        // be unpacked, so a hard link has to follow its target in the archive.
        const fs::path source = root / *insideRoot(entry.linkTarget).value;
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), 0) != 0) {
          return systemError("The update package could not be unpacked (" + target.string() + ")", errno);
        }
        break;
      }
      default:
        break;
    }
  }
  // An archive with no entries at all is refused.
  if (!sawEntry) return std::string("The update package is empty");
  return std::nullopt;
}

// Nothing when the marker is missing, is not JSON (the parse is told not to throw) or has no text
// "version".
std::optional<std::string> installedVersion(const std::string& programDir) {
  std::ifstream in(fs::path(programDir) / kReleaseMarker, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (!doc.is_object() || !doc.contains("version") || !doc["version"].is_string()) return std::nullopt;
  return doc["version"].get<std::string>();
}

namespace {

// Only called with the install lock held: every staging folder then belongs to an
// updater that has ended.
void removeStaging(const fs::path& parent) {
  // Errors land in ec and are ignored: a folder that cannot be listed or removed is left.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    // rfind at 0 is a prefix test; links are left alone even when they point at a folder.
    if (name.rfind(kStagingPrefix, 0) == 0 && entry.is_directory(ec) && !entry.is_symlink(ec)) {
      fs::remove_all(entry.path(), ec);
    }
  }
}

}  // namespace

std::optional<std::string> InstallLock::acquire(const std::string& installDir, std::chrono::milliseconds wait,
                                                std::optional<InstallLock>& lock) {
  // The lock file sits in the install folder's parent, which also holds the staging folders, so
  // every install into that parent shares one lock.
  const std::string path = (fs::path(installDir).lexically_normal().parent_path() / kInstallLockName).string();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return systemError("The update could not be prepared (" + path + ")", errno);
    // Polls every 50 ms until `wait` has passed; a wait of zero makes a single try.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        const int err = errno;
        ::close(fd);
        return systemError("The update could not be prepared (" + path + ")", err);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(fd);
        return "Another Tolven is installing an update into " + fs::path(installDir).parent_path().string() +
               "; this update was not installed";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The holder before us removes the file as it lets go: a lock on that old file, or
    // on one another updater has made anew since, is no lock at all.
    struct stat held {}, named {};
    // The same device and inode means the name still points at the locked file; otherwise the loop
    // reopens the path and locks again.
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      // The InstallLock now owns fd, which its destructor alone closes.
      lock.emplace(InstallLock(fd, path));
      return std::nullopt;
    }
    ::close(fd);
  }
}

InstallLock::InstallLock(InstallLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  // -1 marks the moved-from lock so its destructor neither unlinks nor closes.
  other.fd_ = -1;
}

// Unlinks while still holding the lock and only then closes, so a waiter that gets the old file
// afterwards sees the name gone or changed and retries.
InstallLock::~InstallLock() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

void removeLeftovers(const std::string& installDir) {
  std::optional<InstallLock> lock;
  // Zero wait: while another updater holds the lock its staging folder may be in use, so nothing
  // is removed; the lock is released on return.
  if (InstallLock::acquire(installDir, std::chrono::milliseconds(0), lock)) return;
  removeStaging(fs::path(installDir).lexically_normal().parent_path());
}

std::optional<std::string> installPackage(std::string_view package, const std::string& installDir,
                                          const std::string& expectedVersion, std::chrono::milliseconds lockWait) {
  const fs::path install = fs::path(installDir).lexically_normal();
  // A copy whose folder has no release marker is refused before any lock or folder is touched.
  if (!installedVersion(install.string())) {
    return std::string("This copy of Tolven was not installed from a release package, so it cannot replace itself (") +
           install.string() + " has no " + kReleaseMarker + ")";
  }
  std::optional<InstallLock> lock;
  if (auto busy = InstallLock::acquire(install.string(), lockWait, lock)) return busy;
  // Staging folders of updaters that ended without cleaning up are removed now that the lock shows
  // none is running.
  removeStaging(install.parent_path());
  std::string pattern = (install.parent_path() / (std::string(kStagingPrefix) + "XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place and creates the folder with owner-only access.
  if (::mkdtemp(pattern.data()) == nullptr) return systemError("The update could not be prepared", errno);
  const fs::path staging = pattern;
  const auto cleanup = [&] {
    std::error_code ec;
    fs::remove_all(staging, ec);
  };

  if (auto failure = unpackPackage(package, staging.string())) {
    cleanup();
    return failure;
  }
  const fs::path fresh = staging / kPackageRoot;
  struct stat st {};
  const fs::path program = fresh / kProgramName;
  // lstat, so a link standing for the program is refused; the program must be a regular file its
  // owner may execute.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    cleanup();
    return std::string("The update package holds no program (tolven/tolven)");
  }
  const auto version = installedVersion(fresh.string());
  // The package's marker must name exactly the version asked for: expected "1.4.0" with a marker
  // of "1.3.9" is refused.
  if (!version || *version != expectedVersion) {
    cleanup();
    return "The update package holds version " + version.value_or("(none)") + ", not " + expectedVersion;
  }
  // Makes the new folder's entries durable before they become the program.
  syncFolder(fresh);
  if (auto failure = swapIn(fresh, install, staging / "previous")) {
    cleanup();
    return failure;
  }
  // Syncs the parent so the exchange of names itself is durable.
  syncFolder(install.parent_path());
  // The staging folder now holds the previous program; the running process keeps its
  // open files, so it can go at once.
  cleanup();
  return std::nullopt;
}

}  // namespace tolven::update
