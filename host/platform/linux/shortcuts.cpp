#include "shortcuts.h"

#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include "core/accelerator.h"

namespace tolven::linux_host {

struct ShortcutEvents {
  // keybinder's handler: called on every press of the grabbed keys, auto-repeats included.
  static void pressed(const char*, void* data) {
    auto* binding = static_cast<GlobalShortcuts::Binding*>(data);
    if (binding->down) return;
    binding->down = true;
    binding->self->deliver_(binding->owner, binding->shortcut, "Pressed");
  }

  // keybinder reports presses only. The release of a grabbed key still comes to the root
  // window (the grab lasts until the key is up, whichever modifier went up first), so it is
  // matched here by the key alone, among the shortcuts that are down.
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    const auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    auto* self = static_cast<GlobalShortcuts*>(data);
    for (auto& [gtk, binding] : self->bindings_) {
      if (!binding->down || !producesKey(event->xkey.keycode, binding->keyval)) continue;
      binding->down = false;
      self->deliver_(binding->owner, binding->shortcut, "Released");
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  // Looked up on each release rather than kept, since keybinder grabs again on a keymap change.
  static bool producesKey(unsigned keycode, unsigned keyval) {
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    bool found = false;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count)) {
      for (gint i = 0; i < count && !found; ++i) found = keys[i].keycode == keycode;
      g_free(keys);
    }
    return found;
  }
};

namespace {

bool waylandSession(bool x11Display) {
  const char* display = g_getenv("WAYLAND_DISPLAY");
  return !x11Display || (display != nullptr && *display != '\0') || g_strcmp0(g_getenv("XDG_SESSION_TYPE"), "wayland") == 0;
}

}  // namespace

void GlobalShortcuts::start(Deliver deliver) {
  deliver_ = std::move(deliver);
  GdkDisplay* display = gdk_display_get_default();
  const bool x11 = display != nullptr && GDK_IS_X11_DISPLAY(display);
  if (waylandSession(x11) && portal_.start([this](const std::string& id, bool pressed) { portalFired(id, pressed); })) {
    mode_ = Mode::Portal;
    return;
  }
  if (!x11) return;
  mode_ = Mode::X11;
  keybinder_init();
  // By default keybinder matches the "cooked" key, what the modifiers make of it: Shift+O
  // arrives as "O" with Shift used up, which never equals "<Control><Shift>o", so a
  // Ctrl+Shift+letter shortcut would never fire. Raw keys match what the page asked for.
  keybinder_set_use_cooked_accelerators(FALSE);
  // Without this a held key repeats as release-press pairs, each of which would be reported.
  XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(display), True, nullptr);
  gdk_window_add_filter(gdk_get_default_root_window(), ShortcutEvents::filter, this);
}

void GlobalShortcuts::portalFired(const std::string& id, bool pressed) {
  for (auto& [gtk, binding] : bindings_) {
    if (binding->shortcut != id || binding->down == pressed) continue;
    binding->down = pressed;
    deliver_(binding->owner, binding->shortcut, pressed ? "Pressed" : "Released");
    return;
  }
}

void GlobalShortcuts::bindInPortal() {
  std::vector<PortalShortcuts::Shortcut> shortcuts;
  for (const auto& [gtk, binding] : bindings_) {
    shortcuts.push_back({binding->shortcut, "Tolven: " + binding->shortcut, PortalShortcuts::triggerFor(gtk)});
  }
  portal_.bind(std::move(shortcuts));
}

CommandResult GlobalShortcuts::add(const std::string& shortcut, const std::string& owner) {
  if (mode_ == Mode::Off) return CommandResult::failure("global shortcuts are not available on this desktop");
  const Accelerator accelerator = parseAccelerator(shortcut);
  if (accelerator.gtk.empty()) return CommandResult::failure(accelerator.error);
  if (bindings_.count(accelerator.gtk) != 0) return CommandResult::failure("shortcut " + shortcut + " is already registered");
  if (mode_ == Mode::Portal) {
    if (PortalShortcuts::triggerFor(accelerator.gtk).empty()) {
      return CommandResult::failure("shortcut " + shortcut + " has no key on this keyboard");
    }
    // The desktop may ask the user about the keys; its answer comes later and a refusal
    // leaves them unbound, which the page cannot tell from keys never pressed.
    bindings_[accelerator.gtk] = new Binding{this, shortcut, accelerator.gtk, owner, 0, false};
    bindInPortal();
    return CommandResult::json(nullptr);
  }
  guint keyval = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(accelerator.gtk.c_str(), &keyval, &modifiers);
  // "Shift+O" is Shift held on the O key.
  keyval = gdk_keyval_to_lower(keyval);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count)) {
    return CommandResult::failure("shortcut " + shortcut + " has no key on this keyboard");
  }
  g_free(keys);
  auto* binding = new Binding{this, shortcut, accelerator.gtk, owner, keyval, false};
  if (!keybinder_bind(binding->gtk.c_str(), ShortcutEvents::pressed, binding)) {
    delete binding;
    return CommandResult::failure("shortcut " + shortcut + " could not be registered: another program holds it");
  }
  bindings_[accelerator.gtk] = binding;
  return CommandResult::json(nullptr);
}

void GlobalShortcuts::unbind(Binding* binding) {
  if (mode_ == Mode::X11) keybinder_unbind(binding->gtk.c_str(), ShortcutEvents::pressed);
  delete binding;
}

CommandResult GlobalShortcuts::remove(const std::string& shortcut) {
  const auto it = bindings_.find(parseAccelerator(shortcut).gtk);
  if (it == bindings_.end()) return CommandResult::json(nullptr);
  unbind(it->second);
  bindings_.erase(it);
  if (mode_ == Mode::Portal) bindInPortal();
  return CommandResult::json(nullptr);
}

CommandResult GlobalShortcuts::removeAll() {
  const bool had = !bindings_.empty();
  for (auto& [gtk, binding] : bindings_) unbind(binding);
  bindings_.clear();
  if (mode_ == Mode::Portal && had) bindInPortal();
  return CommandResult::json(nullptr);
}

}  // namespace tolven::linux_host
