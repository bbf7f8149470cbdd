#pragma once

#include <array>

namespace tolven {

struct Rgba {
  double red, green, blue, alpha;  // 0..1
};

// The two statically declared windows; sizes in logical pixels.
struct WindowDef {
  const char* label;
  const char* page;  // relative to the front end's root
  const char* title;
  int width, height;
  int minWidth, minHeight;
  bool visible;
  bool focusOnCreate;
  bool resizable;
  bool decorated;
  bool transparent;
  bool alwaysOnTop;
  bool allWorkspaces;
  bool skipTaskbar;
  Rgba background;
};

inline constexpr std::array<WindowDef, 2> kWindows{{
    {"main", "index.html", "Tolven", 1380, 860, 900, 600, true, true, true, true, false, false, false, false,
     {10 / 255.0, 12 / 255.0, 22 / 255.0, 1.0}},
    {"overlay", "index.html?overlay=1", "Tolven overlay", 300, 220, 180, 80, false, false, false, false, true, true,
     true, true, {0, 0, 0, 0}},
}};

}  // namespace tolven
