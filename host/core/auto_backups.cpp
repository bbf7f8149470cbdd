#include "auto_backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup_commands.h"

namespace tolven {
namespace {

CommandResult removedList(nlohmann::ordered_json removed) {
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["removed"] = std::move(removed);
  return CommandResult::json(std::move(result));
}

}  // namespace

bool isAutoBackupName(std::string_view name) {
  return name.substr(0, kAutoBackupPrefix.size()) == kAutoBackupPrefix && !checkBackupName(name);
}

CommandResult backupPrune(const std::string& folder, std::uint64_t keep) {
  nlohmann::ordered_json removed = nlohmann::ordered_json::array();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return removedList(std::move(removed));
    return CommandResult::failure("cannot list the backups folder " + folder + ": " + std::strerror(errno));
  }
  std::vector<std::string> automatic;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    // Only plain files: a link named like a backup could point anywhere.
    if (isAutoBackupName(entry->d_name) && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      automatic.emplace_back(entry->d_name);
    }
  }
  std::sort(automatic.begin(), automatic.end());
  std::string failure;
  const std::size_t surplus = automatic.size() > keep ? automatic.size() - static_cast<std::size_t>(keep) : 0;
  for (std::size_t i = 0; i < surplus; ++i) {
    if (::unlinkat(::dirfd(dir), automatic[i].c_str(), 0) == 0) {
      removed.push_back(automatic[i]);
    } else if (failure.empty()) {
      failure = "cannot remove the old backup " + automatic[i] + ": " + std::strerror(errno);
    }
  }
  ::closedir(dir);
  if (!failure.empty()) return CommandResult::failure(failure);
  return removedList(std::move(removed));
}

}  // namespace tolven
