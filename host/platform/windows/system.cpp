/*
 * Reads three shell known folders as UTF-8, scans a fresh process snapshot for an image name the
 * core counts as the game, and finds the running program's own path. Each call stands alone and
 * keeps no state.
 */
#include "system.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include "core/game_process.h"
#include "wide.h"

namespace tolven::win {
namespace {

std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) result = narrow(path);
  // Freed even when the call failed; the result is then empty, which reports the folder as
  // unknown.
  CoTaskMemFree(path);
  return result;
}

}  // namespace

KnownFolders knownFolders() {
  return {knownFolder(FOLDERID_Profile), knownFolder(FOLDERID_Documents), knownFolder(FOLDERID_LocalAppData)};
}

bool gameProcessRunning() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    found = isGameProcessName(narrow(entry.szExeFile));
  }
  CloseHandle(snapshot);
  return found;
}

std::wstring executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A count equal to the buffer size means the path was cut off, so the buffer doubles (260,
    // 520, ...) and the call repeats.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace tolven::win
