#include "shortcuts.h"

#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include "core/accelerator.h"

namespace tolven::linux_host {

struct ShortcutEvents {
  static void pressed(const char*, void* data) {
    auto* binding = static_cast<GlobalShortcuts::Binding*>(data);
    if (binding->down) return;
    binding->down = true;
    binding->self->deliver_(binding->owner, binding->shortcut, "Pressed");
  }

  // Keybinder reports presses only. The release of a grabbed key comes to the root window
  // too (the grab stays ours until the key is up, whichever modifier went up first), so
  // it is matched by its key code alone.
  static GdkFilterReturn released(GdkXEvent* native, GdkEvent*, gpointer data) {
    const auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    auto* self = static_cast<GlobalShortcuts*>(data);
    for (auto& [text, binding] : self->bindings_) {
      if (binding->down && binding->keycode == event->xkey.keycode) {
        binding->down = false;
        self->deliver_(binding->owner, binding->shortcut, "Released");
      }
    }
    return GDK_FILTER_CONTINUE;
  }
};

void GlobalShortcuts::start(Deliver deliver) {
  deliver_ = std::move(deliver);
  GdkDisplay* display = gdk_display_get_default();
  supported_ = display != nullptr && GDK_IS_X11_DISPLAY(display);
  if (!supported_) return;
  keybinder_init();
  // Without this a held key repeats as release-press pairs, each of which would be reported.
  XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(display), True, nullptr);
  gdk_window_add_filter(gdk_get_default_root_window(), ShortcutEvents::released, this);
}

CommandResult GlobalShortcuts::add(const std::string& shortcut, const std::string& owner) {
  if (!supported_) return CommandResult::failure("global shortcuts are not available on this desktop");
  const Accelerator accelerator = parseAccelerator(shortcut);
  if (accelerator.gtk.empty()) return CommandResult::failure(accelerator.error);
  if (bindings_.count(accelerator.gtk) != 0) return CommandResult::failure("shortcut " + shortcut + " is already registered");
  guint keyval = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(accelerator.gtk.c_str(), &keyval, &modifiers);
  auto* binding = new Binding{this, shortcut, accelerator.gtk, owner,
                              XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), keyval), false};
  // Fails when another program already grabbed the same keys.
  if (!keybinder_bind(accelerator.gtk.c_str(), ShortcutEvents::pressed, binding)) {
    delete binding;
    return CommandResult::failure("shortcut " + shortcut + " could not be registered: another program holds it");
  }
  bindings_[accelerator.gtk] = binding;
  return CommandResult::json(nullptr);
}

CommandResult GlobalShortcuts::remove(const std::string& shortcut) {
  const Accelerator accelerator = parseAccelerator(shortcut);
  const auto it = bindings_.find(accelerator.gtk);
  if (it == bindings_.end()) return CommandResult::json(nullptr);
  keybinder_unbind(it->second->gtk.c_str(), ShortcutEvents::pressed);
  delete it->second;
  bindings_.erase(it);
  return CommandResult::json(nullptr);
}

CommandResult GlobalShortcuts::removeAll() {
  for (auto& [gtk, binding] : bindings_) {
    keybinder_unbind(gtk.c_str(), ShortcutEvents::pressed);
    delete binding;
  }
  bindings_.clear();
  return CommandResult::json(nullptr);
}

}  // namespace tolven::linux_host
