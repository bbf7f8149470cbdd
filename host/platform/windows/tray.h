#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace tolven::win {

struct TrayActions {
  std::function<void()> open;
  std::function<void()> toggleOverlay;
  std::function<void()> quit;
};

// The notification-area icon and its menu ("Open Tolven", "Toggle overlay", "Quit"). A
// primary click (on release) opens the main window; the secondary button opens the menu.
class Tray {
 public:
  enum Item : UINT { Open = 1, Overlay = 2, Quit = 3 };
  static constexpr UINT kCallbackMessage = WM_APP + 2;

  ~Tray();
  // The error text when the icon or its menu could not be made, "" on success.
  std::string create(HWND window, HICON icon, const std::wstring& tip, TrayActions actions);
  // The icon's callback and the menu's commands; true when the message was ours.
  bool handle(UINT message, WPARAM wparam, LPARAM lparam);
  HMENU menu() const { return menu_; }

 private:
  void dispatch(UINT item);

  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  bool added_ = false;
  TrayActions actions_;
};

}  // namespace tolven::win
