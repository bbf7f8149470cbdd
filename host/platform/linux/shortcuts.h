#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/result.h"

namespace tolven::linux_host {

// Global shortcuts over the X server's key grabs on the root window. Each press and each
// release of a registered shortcut is reported once, with the window that registered it;
// a key held down reports one press, not one per repeat.
class GlobalShortcuts {
 public:
  using Deliver = std::function<void(const std::string& owner, const std::string& shortcut, const char* state)>;

  void start(Deliver deliver);
  CommandResult add(const std::string& shortcut, const std::string& owner);
  CommandResult remove(const std::string& shortcut);
  CommandResult removeAll();

  struct Binding {
    GlobalShortcuts* self;
    std::string shortcut;  // as the page wrote it
    std::string gtk;
    std::string owner;
    unsigned keycode = 0;
    unsigned modifiers = 0;  // X modifier mask
    bool down = false;
  };

 private:
  friend struct ShortcutEvents;
  bool supported_ = false;
  Deliver deliver_;
  std::map<std::string, Binding*> bindings_;  // by GTK's form, so two spellings are one shortcut
};

}  // namespace tolven::linux_host
