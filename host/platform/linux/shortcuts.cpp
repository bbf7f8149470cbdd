#include "shortcuts.h"

#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "core/accelerator.h"

namespace tolven::linux_host {
namespace {

// The modifiers a shortcut is made of; Caps Lock and Num Lock (Mod2) must not matter, so
// each key is grabbed once for every combination of those two.
constexpr unsigned kShortcutModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
constexpr unsigned kIgnoredModifiers[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

unsigned xModifiers(GdkModifierType gdk) {
  unsigned mods = 0;
  if (gdk & GDK_SHIFT_MASK) mods |= ShiftMask;
  if (gdk & GDK_CONTROL_MASK) mods |= ControlMask;
  if (gdk & GDK_MOD1_MASK) mods |= Mod1Mask;
  if (gdk & (GDK_SUPER_MASK | GDK_MOD4_MASK)) mods |= Mod4Mask;
  return mods;
}

// Grabs fail asynchronously with BadAccess when another client holds the same keys.
bool grab(Display* display, unsigned keycode, unsigned mods, bool on) {
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  const Window root = DefaultRootWindow(display);
  for (const unsigned ignored : kIgnoredModifiers) {
    if (on) {
      XGrabKey(display, static_cast<int>(keycode), mods | ignored, root, False, GrabModeAsync, GrabModeAsync);
    } else {
      XUngrabKey(display, static_cast<int>(keycode), mods | ignored, root);
    }
  }
  XSync(display, False);
  return gdk_x11_display_error_trap_pop(gdk) == 0;
}

}  // namespace

// Key grabs on the root window: a grabbed key's press and release (the grab stays ours
// until the key is up, whichever modifier went up first) arrive at the root window.
struct ShortcutEvents {
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    const auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    auto* self = static_cast<GlobalShortcuts*>(data);
    for (auto& [gtk, binding] : self->bindings_) {
      if (binding->keycode != event->xkey.keycode) continue;
      if (event->type == KeyPress) {
        if ((event->xkey.state & kShortcutModifiers) != binding->modifiers || binding->down) continue;
        binding->down = true;
        self->deliver_(binding->owner, binding->shortcut, "Pressed");
      } else if (binding->down) {
        binding->down = false;
        self->deliver_(binding->owner, binding->shortcut, "Released");
      }
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }
};

void GlobalShortcuts::start(Deliver deliver) {
  deliver_ = std::move(deliver);
  GdkDisplay* display = gdk_display_get_default();
  supported_ = display != nullptr && GDK_IS_X11_DISPLAY(display);
  if (!supported_) return;
  // Without this a held key repeats as release-press pairs, each of which would be reported.
  XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(display), True, nullptr);
  gdk_window_add_filter(gdk_get_default_root_window(), ShortcutEvents::filter, this);
}

CommandResult GlobalShortcuts::add(const std::string& shortcut, const std::string& owner) {
  if (!supported_) return CommandResult::failure("global shortcuts are not available on this desktop");
  const Accelerator accelerator = parseAccelerator(shortcut);
  if (accelerator.gtk.empty()) return CommandResult::failure(accelerator.error);
  if (bindings_.count(accelerator.gtk) != 0) return CommandResult::failure("shortcut " + shortcut + " is already registered");
  guint keyval = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(accelerator.gtk.c_str(), &keyval, &modifiers);
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // The key itself, whatever its level: "Shift+O" is Shift held on the O key.
  const unsigned keycode = XKeysymToKeycode(display, gdk_keyval_to_lower(keyval));
  if (keycode == 0) return CommandResult::failure("shortcut " + shortcut + " has no key on this keyboard");
  auto* binding = new Binding{this, shortcut, accelerator.gtk, owner, keycode, xModifiers(modifiers), false};
  if (!grab(display, keycode, binding->modifiers, true)) {
    grab(display, keycode, binding->modifiers, false);
    delete binding;
    return CommandResult::failure("shortcut " + shortcut + " could not be registered: another program holds it");
  }
  bindings_[accelerator.gtk] = binding;
  return CommandResult::json(nullptr);
}

CommandResult GlobalShortcuts::remove(const std::string& shortcut) {
  const auto it = bindings_.find(parseAccelerator(shortcut).gtk);
  if (it == bindings_.end()) return CommandResult::json(nullptr);
  grab(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), it->second->keycode, it->second->modifiers, false);
  delete it->second;
  bindings_.erase(it);
  return CommandResult::json(nullptr);
}

CommandResult GlobalShortcuts::removeAll() {
  for (auto& [gtk, binding] : bindings_) {
    grab(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), binding->keycode, binding->modifiers, false);
    delete binding;
  }
  bindings_.clear();
  return CommandResult::json(nullptr);
}

}  // namespace tolven::linux_host
