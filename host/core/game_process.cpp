#include "game_process.h"

#include <dirent.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include "text.h"

namespace tolven {
namespace {

std::string readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool isPidName(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

}  // namespace

bool isGameProcessName(std::string_view name) {
  const std::string lower = asciiLower(name);
  return lower == "swtor" || lower == "swtor.exe" || lower.rfind("swtor.", 0) == 0;
}

std::string executableName(std::string_view cmdline) {
  const std::string_view argv0 = cmdline.substr(0, cmdline.find('\0'));
  const std::size_t cut = argv0.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? argv0 : argv0.substr(cut + 1));
}

bool isGameRunning(const std::string& procRoot) {
  DIR* dir = ::opendir(procRoot.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (!isPidName(entry->d_name)) continue;
    const std::string base = procRoot + "/" + entry->d_name;
    // A process may end between the listing and these reads; empty text then fails the test.
    std::string comm = readSmallFile(base + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    found = isGameProcessName(comm) || isGameProcessName(executableName(readSmallFile(base + "/cmdline")));
  }
  ::closedir(dir);
  return found;
}

}  // namespace tolven
