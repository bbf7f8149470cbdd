#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/result.h"
#include "portal_shortcuts.h"

namespace tolven::linux_host {

// Global shortcuts. On X11, libkeybinder grabs the keys and reports the presses; the
// releases, which keybinder does not report, come from a filter of ours on the same grabs.
// On a Wayland session the desktop portal binds them where the desktop offers it (grabs of
// an X11 client there see only the keys meant for X11 windows); on X11 through XWayland
// without the portal, keybinder still does what it can. Elsewhere registering fails.
// Each press and each release of a registered shortcut is reported once, with the window
// that registered it; a key held down reports one press, not one per repeat.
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
    std::string gtk;       // keybinder's key string
    std::string owner;
    unsigned keyval = 0;   // the key, unshifted
    bool down = false;
  };

 private:
  friend struct ShortcutEvents;
  void unbind(Binding* binding);
  void portalFired(const std::string& id, bool pressed);
  void bindInPortal();

  enum class Mode { Off, X11, Portal };
  Mode mode_ = Mode::Off;
  PortalShortcuts portal_;
  Deliver deliver_;
  std::map<std::string, Binding*> bindings_;  // by GTK's form, so two spellings are one shortcut
};

}  // namespace tolven::linux_host
