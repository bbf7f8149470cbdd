/*
 * Writes an export by first checking the folder name, every file name, the file count and the
 * total size, then, on POSIX only, creating a hidden mkdtemp folder inside the chosen folder. Each
 * file goes into it and is fsynced, and the folder is renamed into place with RENAME_NOREPLACE.
 * Any failure after mkdtemp removes the temporary tree. The Windows build refuses every export.
 */
#include "export_commands.h"

#ifndef _WIN32
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "posix_write.h"
#include "text.h"

namespace tolven {
namespace {

#ifndef _WIN32
std::string systemText(int err) { return std::strerror(err); }

// Everything under the temporary folder goes when the export fails half way.
void removeTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}
#endif

}  // namespace

std::optional<std::string> checkExportName(std::string_view name) {
  // The length is counted in bytes, not characters.
  if (name.empty() || name.size() > 200) return std::string("a name is 1 to 200 bytes long");
  if (!isValidUtf8(name)) return std::string("a name must be valid UTF-8");
  if (name.front() == '.' || name.front() == ' ' || name.back() == ' ' || name.back() == '.') {
    return std::string("a name cannot start or end with a dot or a space");
  }
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so multi-byte UTF-8 characters are allowed.
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
        c == '>' || c == '|') {
      return std::string("a name cannot hold control characters or / \\ : * ? \" < > |");
    }
  }
  return std::nullopt;
}

CommandResult exportWrite(const std::string& folder, const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& files) {
  const auto refuse = [](const std::string& why) { return CommandResult::failure("cannot export: " + why); };
  if (auto bad = checkExportName(name)) return refuse(*bad);
  if (files.empty()) return refuse("there is nothing to write");
  if (files.size() > kMaxExportFiles) return refuse("too many files");
  std::uint64_t total = 0;
  std::set<std::string> seen;
  for (const auto& [fileName, contents] : files) {
    if (auto bad = checkExportName(fileName)) return refuse(*bad + " (" + fileName + ")");
    // Names are compared after asciiLower, so "Log.txt" and "log.txt" are refused as a pair.
    if (!seen.insert(asciiLower(fileName)).second) return refuse("two files are named " + fileName);
    total += contents.size();
  }
  // Sizes are summed into 64 bits before this one test against 256 MiB.
  if (total > kMaxExportBytes) return refuse("the files are larger than 256 MiB together");

#ifdef _WIN32
  // The no-replace rename and the sharing rules of the folder swap are not written for Windows yet.
  (void)folder;
  return refuse("exporting is not available in the Windows build yet. Nothing was written.");
#else
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return refuse(folder + ": " + systemText(errno));
  if (!S_ISDIR(st.st_mode)) return refuse(folder + " is not a folder");
  std::string temp = folder + "/.tolven-export-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place in temp's buffer, which then holds the created folder's
  // path.
  if (::mkdtemp(temp.data()) == nullptr) {
    return refuse("cannot write into " + folder + ": " + systemText(errno) + ". Nothing was written.");
  }
  for (const auto& [fileName, contents] : files) {
    const std::string path = temp + "/" + fileName;
    // O_EXCL and O_NOFOLLOW make the open fail rather than reuse an existing file or follow a
    // link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    const bool ok = fd >= 0 && writeAll(fd, contents) && ::fsync(fd) == 0;
    // errno is saved before close, which may change it.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) {
      removeTree(temp);
      return refuse("cannot write " + fileName + ": " + systemText(err) + ". Nothing was written.");
    }
  }
  // The finished folder takes the name; one already there is never replaced.
  std::string finalPath = folder + "/" + name;
  // Tries the plain name, then "name (2)" up to "name (999)"; when "name (999)" also exists, n is
  // 1000 and the export is refused.
  for (int n = 2;; ++n) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) == 0) break;
    const int err = errno;
    if ((err != EEXIST && err != ENOTEMPTY) || n > 999) {
      removeTree(temp);
      return refuse("cannot finish the export in " + folder + ": " + systemText(err) + ". Nothing was written.");
    }
    finalPath = folder + "/" + name + " (" + std::to_string(n) + ")";
  }
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  // The path returned is the name actually taken, which may carry a number.
  result["path"] = finalPath;
  return CommandResult::json(std::move(result));
#endif
}

}  // namespace tolven
