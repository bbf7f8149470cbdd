#pragma once

#include <string>
#include <vector>

// The application-menu entry of an installed copy: one desktop entry and the icon in the
// sizes desktops ask for, all under the user's data folder, pointing at the program in
// its install folder. Updates replace the folder's contents but not its path, so the
// entry stays right; a copy moved elsewhere rewrites it at its next start.
namespace tolven::update {

struct DesktopEntry {
  std::string identifier;  // also the icon's name and the window class
  std::string name;
  std::string comment;
  std::string executable;  // absolute path
  std::string version;
};

// Icon sizes written under hicolor/<n>x<n>/apps.
inline const std::vector<int> kIconSizes{16, 24, 32, 48, 64, 128, 256, 512};

std::string desktopEntryText(const DesktopEntry& entry);

// One Exec-line argument quoted by the desktop-entry rules.
std::string desktopExecArgument(const std::string& arg);

}  // namespace tolven::update
