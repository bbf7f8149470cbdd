// The host's file commands on Windows: the page's reads of the game's files and its
// backups. The game keeps its newest combat log open for writing all session; a reader that
// does not share writing (and deleting, which the game's log rotation needs) is refused
// with a sharing violation, or worse, makes the game's own next open fail. Every open here
// therefore shares read, write and delete.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <limits>

#include "core/backup_commands.h"
#include "core/fs_commands.h"
#include "core/text.h"
#include "wide.h"

namespace tolven {
namespace {

using json = nlohmann::ordered_json;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// FILETIME counts 100 ns steps from 1601; the pages count milliseconds from 1970.
constexpr std::int64_t kEpochTicks = 116444736000000000LL;

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

class Finder {
 public:
  Finder(const std::wstring& pattern, WIN32_FIND_DATAW& data)
      : h_(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                            FIND_FIRST_EX_LARGE_FETCH)) {}
  ~Finder() {
    if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
  }
  Finder(const Finder&) = delete;
  Finder& operator=(const Finder&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  bool next(WIN32_FIND_DATAW& data) { return FindNextFileW(h_, &data) != 0; }

 private:
  HANDLE h_;
};

std::string lastError() { return win::errorText(GetLastError()); }
std::string pathError(const std::string& path) { return path + ": " + lastError(); }

bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

double millis(const FILETIME& time) {
  const std::int64_t ticks =
      (static_cast<std::int64_t>(time.dwHighDateTime) << 32 | static_cast<std::int64_t>(time.dwLowDateTime)) -
      kEpochTicks;
  return ticks < 0 ? 0 : static_cast<double>(ticks) / 10000.0;
}

std::uint64_t sizeOf(DWORD high, DWORD low) { return static_cast<std::uint64_t>(high) << 32 | low; }

std::wstring childPattern(const std::string& folder) {
  std::wstring pattern = win::widen(folder);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  return pattern + L'*';
}

bool isDots(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

// A link (a reparse point) counts as what it is, not what it points to.
bool isPlainFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

HANDLE openShared(const std::wstring& path, DWORD access, DWORD flags) {
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

// Reads from the handle's position until `buffer` is full or the file ends.
bool readInto(HANDLE file, Bytes& buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - filled, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file, buffer.data() + filled, want, &got, nullptr)) return false;
    if (got == 0) break;
    filled += got;
  }
  buffer.resize(filled);
  return true;
}

// " (2)" before the extension: "a.json" -> "a (2).json".
std::string numbered(const std::string& name, int n) {
  return name.substr(0, name.size() - 5) + " (" + std::to_string(n) + ")" + name.substr(name.size() - 5);
}

std::wstring inFolder(const std::string& folder, const std::string& name) {
  std::wstring path = win::widen(folder);
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  return path + win::widen(name);
}

}  // namespace

CommandResult fsReadDir(const std::string& path) {
  if (hasNul(path) || path.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return CommandResult::failure(pathError(path));
  }
  json entries = json::array();
  WIN32_FIND_DATAW data{};
  Finder find(childPattern(path), data);
  if (!find.valid()) {
    // A drive root with nothing on it has not even "." to list.
    const DWORD err = GetLastError();
    const DWORD attributes = GetFileAttributesW(win::widen(path).c_str());
    if (err == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return CommandResult::json(std::move(entries));
    }
    SetLastError(err);
    return CommandResult::failure(pathError(path));
  }
  do {
    if (isDots(data.cFileName)) continue;
    json item = json::object();
    item["name"] = lossyUtf8(win::narrow(data.cFileName));
    item["isDir"] = isPlainFolder(data.dwFileAttributes);
    item["size"] = 0;
    item["mtime"] = 0;
    entries.push_back(std::move(item));
  } while (find.next(data));
  return CommandResult::json(std::move(entries));
}

CommandResult fsStat(const std::string& path) {
  if (auto refused = checkGameFileName(path)) return CommandResult::failure(*refused);
  if (hasNul(path)) {
    SetLastError(ERROR_INVALID_NAME);
    return CommandResult::failure(pathError(path));
  }
  // Opened for no access at all, links followed: only the metadata is read.
  Handle file(openShared(win::widen(path), 0, FILE_FLAG_BACKUP_SEMANTICS));
  if (!file.valid()) return CommandResult::failure(pathError(path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return CommandResult::failure(pathError(path));
  json result = json::object();
  result["size"] = sizeOf(info.nFileSizeHigh, info.nFileSizeLow);
  result["mtime"] = millis(info.ftLastWriteTime);
  return CommandResult::json(std::move(result));
}

CommandResult fsRead(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  if (auto refused = checkGameFileName(path)) return CommandResult::failure(*refused);
  if (hasNul(path)) {
    SetLastError(ERROR_INVALID_NAME);
    return CommandResult::failure(pathError(path));
  }
  Handle file(openShared(win::widen(path), GENERIC_READ, FILE_ATTRIBUTE_NORMAL));
  if (!file.valid()) return CommandResult::failure(pathError(path));
  // A pipe or a device carrying a log's name could hold the main thread in a read.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return CommandResult::failure("Not a regular file");
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
    return CommandResult::failure(win::errorText(ERROR_INVALID_PARAMETER));
  }
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN)) return CommandResult::failure(lastError());
  Bytes buffer(static_cast<std::size_t>(std::min(length, kMaxReadBytes)));
  if (!readInto(file.get(), buffer)) return CommandResult::failure(lastError());
  return CommandResult::bytes(std::move(buffer));
}

CommandResult backupWrite(const std::string& folder, const std::string& name, std::string_view contents) {
  if (auto bad = checkBackupName(name)) return CommandResult::failure("cannot save the backup: " + *bad);
  if (contents.size() > kMaxBackupBytes) {
    return CommandResult::failure("cannot save the backup: it is larger than 64 MiB");
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(win::widen(folder)), ec);
  if (ec) return CommandResult::failure("cannot create the backups folder " + folder + ": " + ec.message());

  // Written under a temporary name and renamed into place, so a backup file is either
  // complete or absent, never half written.
  const std::wstring temp = inFolder(folder, "." + name + ".part");
  DeleteFileW(temp.c_str());
  {
    Handle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) return CommandResult::failure("cannot save the backup: " + lastError());
    DWORD written = 0;
    const bool ok = WriteFile(out.get(), contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
                    written == contents.size() && FlushFileBuffers(out.get());
    if (!ok) {
      const std::string why = lastError();
      CloseHandle(out.get());
      DeleteFileW(temp.c_str());
      return CommandResult::failure("cannot save the backup: " + why);
    }
  }
  // An existing backup is never replaced: without MOVEFILE_REPLACE_EXISTING the rename
  // fails on a taken name, and the new one takes the next free number.
  std::string finalName = name;
  for (int n = 2;; ++n) {
    if (MoveFileExW(temp.c_str(), inFolder(folder, finalName).c_str(), MOVEFILE_WRITE_THROUGH)) break;
    const DWORD err = GetLastError();
    if ((err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) || n > 999) {
      DeleteFileW(temp.c_str());
      return CommandResult::failure("cannot save the backup: " + win::errorText(err));
    }
    finalName = numbered(name, n);
  }
  json result = json::object();
  result["name"] = finalName;
  result["path"] = win::narrow(inFolder(folder, finalName));
  return CommandResult::json(std::move(result));
}

CommandResult backupList(const std::string& folder) {
  json files = json::array();
  WIN32_FIND_DATAW data{};
  Finder find(childPattern(folder), data);
  if (find.valid()) {
    do {
      const std::string name = win::narrow(data.cFileName);
      if (checkBackupName(name)) continue;
      if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
      json item = json::object();
      item["name"] = name;
      item["size"] = sizeOf(data.nFileSizeHigh, data.nFileSizeLow);
      item["mtime"] = millis(data.ftLastWriteTime);
      files.push_back(std::move(item));
    } while (find.next(data));
  } else if (GetLastError() != ERROR_PATH_NOT_FOUND && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return CommandResult::failure("cannot list the backups folder " + folder + ": " + lastError());
  }
  json result = json::object();
  result["folder"] = folder;
  result["files"] = std::move(files);
  return CommandResult::json(std::move(result));
}

CommandResult backupRead(const std::string& folder, const std::string& name) {
  if (auto bad = checkBackupName(name)) return CommandResult::failure("cannot read the backup: " + *bad);
  // A link in the folder could name any file; only the folder's own files are read.
  Handle in(openShared(inFolder(folder, name), GENERIC_READ, FILE_FLAG_OPEN_REPARSE_POINT));
  if (!in.valid()) return CommandResult::failure("cannot read the backup " + name + ": " + lastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(in.get(), &info) || GetFileType(in.get()) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return CommandResult::failure("cannot read the backup " + name + ": not a plain file");
  }
  const std::uint64_t size = sizeOf(info.nFileSizeHigh, info.nFileSizeLow);
  if (size > kMaxBackupBytes) return CommandResult::failure("This file is too large to be a Tolven backup (over 64 MB).");
  Bytes bytes(static_cast<std::size_t>(size));
  if (!readInto(in.get(), bytes)) return CommandResult::failure("cannot read the backup " + name + ": " + lastError());
  return CommandResult::bytes(std::move(bytes));
}

}  // namespace tolven
