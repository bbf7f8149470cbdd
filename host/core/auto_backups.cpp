/*
 * Prunes the automatic backups in the backups folder down to the newest `keep` and answers
 * {"removed": [names]}. A file counts when its name starts with "auto-", it passes checkBackupName
 * and it is a plain file, not a link. The names are sorted and the first ones removed, since name
 * order is age order. Each platform version lists everything before deleting anything.
 */
#include "auto_backups.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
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

// checkBackupName returns nothing for a usable name, hence the negation.
bool isAutoBackupName(std::string_view name) {
  return name.substr(0, kAutoBackupPrefix.size()) == kAutoBackupPrefix && !checkBackupName(name);
}

#ifdef _WIN32
CommandResult backupPrune(const std::string& folder, std::uint64_t keep) {
  namespace fs = std::filesystem;
  // Names are UTF-8 here and UTF-16 on the system: the char8_t forms convert between them.
  const auto toPath = [](const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); };
  const auto toUtf8 = [](const fs::path& p) {
    const std::u8string u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
  };
  nlohmann::ordered_json removed = nlohmann::ordered_json::array();
  std::error_code ec;
  const fs::path dir = toPath(folder);
  // A folder that is not there is a success with an empty list.
  if (!fs::exists(dir, ec)) return removedList(std::move(removed));
  std::vector<std::string> automatic;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = toUtf8(it->path().filename());
    // Only plain files: a link named like a backup could point anywhere.
    std::error_code statError;
    if (isAutoBackupName(name) && fs::is_regular_file(it->symlink_status(statError)) && !statError) {
      automatic.push_back(name);
    }
  }
  // A listing error stops the loop above and is reported here, before anything is removed.
  if (ec) return CommandResult::failure("cannot list the backups folder " + folder + ": " + ec.message());
  std::sort(automatic.begin(), automatic.end());
  std::string failure;
  // With seven automatic backups and keep 5, the surplus is 2, so the two oldest go. A keep at or
  // above the count removes none, and keep 0 removes all. The cast runs only when keep is below
  // the count.
  const std::size_t surplus = automatic.size() > keep ? automatic.size() - static_cast<std::size_t>(keep) : 0;
  for (std::size_t i = 0; i < surplus; ++i) {
    std::error_code removeError;
    if (fs::remove(dir / toPath(automatic[i]), removeError)) {
      removed.push_back(automatic[i]);
    } else if (failure.empty()) {
      failure = "cannot remove the old backup " + automatic[i] + ": " + removeError.message();
    }
  }
  // Every surplus file is still tried, but one failed removal turns the whole answer into that
  // failure, without the removed names.
  if (!failure.empty()) return CommandResult::failure(failure);
  return removedList(std::move(removed));
}
#else
CommandResult backupPrune(const std::string& folder, std::uint64_t keep) {
  nlohmann::ordered_json removed = nlohmann::ordered_json::array();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    // Only a missing folder counts as empty; any other open error is reported.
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
    // Removal is relative to the open folder's descriptor, which is why closedir waits until after
    // this loop.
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
#endif

}  // namespace tolven
