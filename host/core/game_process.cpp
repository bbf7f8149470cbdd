#include "game_process.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text.h"

namespace tolven {
// Windows has no procfs: its platform layer lists processes with a Toolhelp snapshot.
#ifndef _WIN32
namespace {

// The scan runs every few seconds over every process on the machine, a few hundred on a
// desktop, so each file costs one open, one read into the stack and one close: no stream
// objects, no heap, no path strings. Reading stops at `end` (the reported name's newline,
// the first argument's NUL) or after `size` bytes.
std::string_view readStart(int dirFd, const char* pid, const char* file, char end, char* buffer, std::size_t size) {
  char path[64];
  const int n = std::snprintf(path, sizeof path, "%s/%s", pid, file);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return {};
  const int fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::size_t got = 0;
  while (got < size) {
    const ssize_t r = ::read(fd, buffer + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    // procfs hands such a small file over in one read, so this is the usual way out.
    const bool ended = std::memchr(buffer + got, end, static_cast<std::size_t>(r)) != nullptr;
    got += static_cast<std::size_t>(r);
    if (ended) break;
  }
  ::close(fd);
  return {buffer, got};
}

bool isPidName(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

}  // namespace
#endif

bool isGameProcessName(std::string_view name) {
  const std::string lower = asciiLower(name);
  return lower == "swtor" || lower == "swtor.exe" || lower.rfind("swtor.", 0) == 0;
}

std::string executableName(std::string_view cmdline) {
  const std::string_view argv0 = cmdline.substr(0, cmdline.find('\0'));
  const std::size_t cut = argv0.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? argv0 : argv0.substr(cut + 1));
}

#ifndef _WIN32
bool isGameRunning(const std::string& procRoot) {
  DIR* dir = ::opendir(procRoot.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (!isPidName(entry->d_name)) continue;
    // A process may end between the listing and these reads; empty text then fails the test.
    char commBuffer[64];
    std::string_view comm = readStart(::dirfd(dir), entry->d_name, "comm", '\n', commBuffer, sizeof commBuffer);
    if (!comm.empty() && comm.back() == '\n') comm.remove_suffix(1);
    found = isGameProcessName(comm);
    if (found) break;
    // Only the first argument is needed; a Windows path is far shorter than this.
    char cmdlineBuffer[4096];
    found = isGameProcessName(
        executableName(readStart(::dirfd(dir), entry->d_name, "cmdline", '\0', cmdlineBuffer, sizeof cmdlineBuffer)));
  }
  ::closedir(dir);
  return found;
}

#endif

}  // namespace tolven
