#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/result.h"

namespace tolven::win {

// A shortcut in RegisterHotKey's terms.
struct HotKey {
  UINT modifiers = 0;  // MOD_CONTROL, MOD_SHIFT, MOD_ALT, MOD_WIN
  UINT key = 0;        // a virtual-key code
};

// The page's accelerator text ("CommandOrControl+Shift+O"), read by host/core's parser,
// as a hot key; the parser's refusal text when it is not one.
std::optional<HotKey> toHotKey(const std::string& accelerator, std::string& error);

// Global shortcuts with RegisterHotKey on one window of ours. Windows reports a hot key's
// press only (WM_HOTKEY); its release is seen by watching the key on a short timer.
class GlobalHotKeys {
 public:
  using Deliver = std::function<void(const std::string& owner, const std::string& shortcut, const char* state)>;

  void start(HWND window, Deliver deliver) {
    window_ = window;
    deliver_ = std::move(deliver);
  }
  CommandResult add(const std::string& accelerator, const std::string& owner);
  CommandResult remove(const std::string& accelerator);
  CommandResult removeAll();
  // WM_HOTKEY and the release timer; true when the message was ours.
  bool handle(UINT message, WPARAM wparam);

 private:
  struct Binding {
    std::string accelerator;
    std::string owner;
    HotKey key;
    bool down = false;
  };
  HWND window_ = nullptr;
  Deliver deliver_;
  std::map<int, Binding> bindings_;  // by hot-key id
  int nextId_ = 1;
};

inline constexpr UINT_PTR kReleaseTimer = 0x70;

}  // namespace tolven::win
