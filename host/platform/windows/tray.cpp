/*
 * Owns a notification-area icon and a three-item popup menu on a given window, and turns the
 * icon's callback messages and the menu's WM_COMMAND messages into calls to the caller's open,
 * overlay and quit actions. create must run before handle. The destructor removes the icon only
 * when the shell accepted it, and destroys the menu if it was made.
 */
#include "tray.h"

#include <shellapi.h>

#include "wide.h"

namespace tolven::win {
namespace {

NOTIFYICONDATAW iconData(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  // The shell identifies the icon by window and id, so adding and deleting must build the same
  // pair.
  data.uID = 1;
  return data;
}

}  // namespace

Tray::~Tray() {
  if (added_) {
    NOTIFYICONDATAW data = iconData(window_);
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  if (menu_ != nullptr) DestroyMenu(menu_);
}

std::string Tray::create(HWND window, HICON icon, const std::wstring& tip, TrayActions actions) {
  window_ = window;
  actions_ = std::move(actions);
  menu_ = CreatePopupMenu();
  if (menu_ == nullptr || !AppendMenuW(menu_, MF_STRING, Open, L"Open Tolven") ||
      !AppendMenuW(menu_, MF_STRING, Overlay, L"Toggle overlay") || !AppendMenuW(menu_, MF_STRING, Quit, L"Quit")) {
    return "cannot create the tray menu: " + errorText(GetLastError());
  }
  NOTIFYICONDATAW data = iconData(window);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kCallbackMessage;
  data.hIcon = icon;
  lstrcpynW(data.szTip, tip.c_str(), static_cast<int>(std::size(data.szTip)));
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return "cannot create the tray icon: the shell refused it";
  added_ = true;
  return "";
}

void Tray::dispatch(UINT item) {
  switch (item) {
    case Open:
      if (actions_.open) actions_.open();
      break;
    case Overlay:
      if (actions_.toggleOverlay) actions_.toggleOverlay();
      break;
    case Quit:
      if (actions_.quit) actions_.quit();
      break;
    default:
      break;
  }
}

bool Tray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND && HIWORD(wparam) == 0) {
    const UINT item = LOWORD(wparam);
    // Ids outside 1 to 3 are left to the window's other handlers.
    if (item < Open || item > Quit) return false;
    dispatch(item);
    return true;
  }
  if (message != kCallbackMessage) return false;
  switch (LOWORD(lparam)) {
    case WM_LBUTTONUP:
      dispatch(Open);
      break;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU: {
      POINT at{};
      GetCursorPos(&at);
      // Without the foreground the menu would not close when the user clicks elsewhere.
      SetForegroundWindow(window_);
      // With TPM_RETURNCMD the chosen id comes back as the return value, 0 when the menu was
      // dismissed, which dispatch ignores; no WM_COMMAND is sent, so dispatch is called here.
      const UINT chosen = static_cast<UINT>(
          TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, window_, nullptr));
      PostMessageW(window_, WM_NULL, 0, 0);
      dispatch(chosen);
      break;
    }
    default:
      break;
  }
  // Any other callback event, such as a button press or a mouse move, is still reported as
  // handled.
  return true;
}

}  // namespace tolven::win
