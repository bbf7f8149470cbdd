/*
 * Reads, writes and removes the desktop entry that starts the program at login. applyLoginEntry
 * maps each LaunchAtLoginOp onto the file at folder/fileName: Query reads it, Enable writes
 * loginEntryText through a temporary file and a rename, and Disable deletes it. Each failure
 * becomes a CommandResult naming the path and the strerror text.
 */
#include "login_entry.h"

#include "update_desktop_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tolven {
namespace {

std::string failure(const std::string& path, int err) { return path + ": " + std::strerror(err); }

// Creates the folder and its parents, as `mkdir -p` would.
int makeFolders(const std::string& path) {
  // The search starts at index 1, so a leading "/" is not made as an empty prefix. "/a/b" creates
  // "/a" then "/a/b", the last pass using the whole path once no slash is left. Folders that
  // already exist are accepted.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) return 0;
  }
}

bool markedHidden(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Lines must match exactly, with no spaces around "="; a missing file and a hidden entry both
    // read as off.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return true;
  }
  return false;
}

}  // namespace

std::string loginEntryText(const LoginEntry& entry) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + entry.name + "\n"
         "Exec=" + update::desktopExecArgument(entry.executable) + " --minimized\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

CommandResult applyLoginEntry(const LoginEntry& entry, LaunchAtLoginOp op) {
  const std::string path = entry.folder + "/" + entry.fileName;
  switch (op) {
    case LaunchAtLoginOp::Query: {
      std::ifstream in(path);
      if (!in) return CommandResult::json(false);
      std::stringstream text;
      text << in.rdbuf();
      return CommandResult::json(!markedHidden(text.str()));
    }
    case LaunchAtLoginOp::Enable: {
      if (const int err = makeFolders(entry.folder)) return CommandResult::failure(failure(entry.folder, err));
      // Written beside the entry and renamed over it, so a failed write never leaves half an entry.
      const std::string temp = path + ".tmp";
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return CommandResult::failure(failure(temp, errno));
      const std::string text = loginEntryText(entry);
      const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      // errno is saved before close, which may overwrite it. A failed write reports this value,
      // and a failed close reports its own.
      const int writeErr = errno;
      if (::close(fd) != 0 || !written) {
        ::unlink(temp.c_str());
        return CommandResult::failure(failure(temp, written ? errno : writeErr));
      }
      if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return CommandResult::failure(failure(path, err));
      }
      return CommandResult::json(nullptr);
    }
    case LaunchAtLoginOp::Disable:
      // An entry that is already gone counts as disabled.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return CommandResult::failure(failure(path, errno));
      return CommandResult::json(nullptr);
  }
  return CommandResult::json(nullptr);
}

}  // namespace tolven
