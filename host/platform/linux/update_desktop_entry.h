#pragma once

#include <string>

namespace tolven::linux_host {

// Writes (or rewrites) the application-menu entry and the icons of the installed copy in
// `programFolder`, when what is there does not already point at it. Failures are printed
// and otherwise ignored: the program runs without a menu entry.
void keepDesktopEntry(const std::string& programFolder);

// Draws the program's icon as a PNG of `size` pixels square; false when it cannot.
bool drawIconPng(int size, const std::string& path);

}  // namespace tolven::linux_host
