#pragma once

#include <windows.h>

#include "core/host_services.h"
#include "core/result.h"
#include "core/window_table.h"

namespace tolven::win {

// What Windows does not keep for us: the last keep-above request and the click-through state.
struct WindowState {
  const WindowDef* def = nullptr;
  HWND hwnd = nullptr;
  bool alwaysOnTop = false;
  bool resizable = false;
};

// The overlay's styles: no frame, no taskbar button (a tool window), layered so the page's
// transparent background shows the game, kept above other windows.
DWORD windowStyle(const WindowDef& def);
DWORD windowExStyle(const WindowDef& def);

// The page's window operations on one window; positions and sizes in physical pixels.
CommandResult applyWindowOp(WindowState& window, const WindowRequest& request);

}  // namespace tolven::win
