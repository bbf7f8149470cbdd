#pragma once

#include <string>

namespace tolven::win {

// The folders the page is told, from the shell's known folders (UTF-8, backslashes).
struct KnownFolders {
  std::string home;       // the user's profile
  std::string documents;  // Documents, wherever the user moved it
  std::string localData;  // AppData\Local
};
KnownFolders knownFolders();

// The game-process test over a fresh Toolhelp snapshot of every process's image name.
bool gameProcessRunning();

// The running program's own path.
std::wstring executablePath();

}  // namespace tolven::win
