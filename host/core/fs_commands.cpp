#include "fs_commands.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "text.h"

namespace tolven {

// The file work itself is the system's: on Windows it lives in the platform layer
// (wide paths, sharing flags), and only the name rules below are shared.
#ifndef _WIN32
namespace {

std::string systemError(int err) { return std::strerror(err); }

std::string pathError(const std::string& path, int err) { return path + ": " + systemError(err); }

// The system sees a path only up to its first NUL byte, so "/etc/passwd\0/combat_1.txt"
// would open a file other than the one whose name was judged; such a path names nothing.
bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Closes the descriptor on every way out of fsRead.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

double mtimeMillis(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return (static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9) * 1000.0;
}

}  // namespace
#endif

namespace {
// Windows takes both slashes as separators; elsewhere a backslash is part of a name.
#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\";
#else
constexpr std::string_view kSeparators = "/";
#endif
}  // namespace

std::optional<std::string> lastComponent(std::string_view path) {
  // Walk components from the end, skipping empty ones (repeated or trailing slashes)
  // and "." (which names the folder it follows), as path libraries normalise them.
  std::size_t end = path.size();
  while (end > 0) {
    std::size_t start = path.find_last_of(kSeparators, end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
#ifdef _WIN32
    // "C:" alone is a drive, the root of a path, not a name.
    if (start == 0 && part.size() == 2 && part[1] == ':') return std::nullopt;
#endif
    if (!part.empty() && part != ".") return std::string(part);
    if (start == 0) break;
    end = start - 1;
  }
  return std::nullopt;
}

std::optional<std::string> checkGameFileName(std::string_view path) {
  const auto name = lastComponent(path);
  if (!name || !isValidUtf8(*name)) return std::string("bad path");
  const std::string lower = asciiLower(*name);
  const auto endsWith = [&](std::string_view suffix) {
    return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (lower.size() >= 7 && lower.rfind("combat_", 0) == 0 && endsWith(".txt")) return std::nullopt;
  if (lower.size() >= 4 && endsWith(".ini")) return std::nullopt;
  // Steam's list of its library folders, where the game's Proton prefix may live.
  if (lower == "libraryfolders.vdf") return std::nullopt;
  return "refusing to read " + lower + ": not a combat log or .ini";
}

#ifndef _WIN32
CommandResult fsReadDir(const std::string& path) {
  if (hasNul(path)) return CommandResult::failure(pathError(path, EINVAL));
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return CommandResult::failure(pathError(path, errno));
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = false;
    if (entry->d_type == DT_DIR) {
      isDir = true;
    } else if (entry->d_type == DT_UNKNOWN) {
      // Some file systems leave the type out of the listing; lstat keeps links links.
      struct stat st {};
      isDir = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["name"] = lossyUtf8(name);
    item["isDir"] = isDir;
    item["size"] = 0;
    item["mtime"] = 0;
    entries.push_back(std::move(item));
  }
  ::closedir(dir);
  return CommandResult::json(std::move(entries));
}

CommandResult fsStat(const std::string& path) {
  if (auto refused = checkGameFileName(path)) return CommandResult::failure(*refused);
  struct stat st {};
  if (hasNul(path)) return CommandResult::failure(pathError(path, EINVAL));
  if (::stat(path.c_str(), &st) != 0) return CommandResult::failure(pathError(path, errno));
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["size"] = static_cast<std::uint64_t>(st.st_size);
  result["mtime"] = mtimeMillis(st);
  return CommandResult::json(std::move(result));
}

CommandResult fsRead(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  if (auto refused = checkGameFileName(path)) return CommandResult::failure(*refused);
  if (hasNul(path)) return CommandResult::failure(pathError(path, EINVAL));
  // Non-blocking, so a FIFO or device that happens to carry a log's name cannot hold the
  // host's main thread (and both windows with it) in open() or read(); such files are
  // refused before any read. For a regular file the flag changes nothing.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return CommandResult::failure(pathError(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return CommandResult::failure(systemError(errno));
  // Refused the way a failed read is reported: the error text alone.
  if (S_ISDIR(st.st_mode)) return CommandResult::failure(systemError(EISDIR));
  if (!S_ISREG(st.st_mode)) return CommandResult::failure("Not a regular file");
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > kMaxOffset) return CommandResult::failure(systemError(EINVAL));
  if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return CommandResult::failure(systemError(errno));
  Bytes buffer(static_cast<std::size_t>(std::min(length, kMaxReadBytes)));
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return CommandResult::failure(systemError(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  buffer.resize(filled);
  return CommandResult::bytes(std::move(buffer));
}

#endif

}  // namespace tolven
