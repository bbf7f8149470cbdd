/*
 * Chooses the GDK backend and manages the overlay as a gtk-layer-shell surface on Wayland. Before
 * GTK starts, chooseDisplayBackend opens a throwaway Wayland connection to see whether the
 * compositor announces zwlr_layer_shell_v1, and puts X11 first when it does not. A layer surface
 * has no window position, so layerSurfaceMove and layerSurfacePosition convert a top-left point to
 * a monitor plus left and top margins, and back again. monitorAt picks the monitor.
 */
#include "wayland.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <wayland-client.h>

#include <cstring>

namespace tolven::linux_host {
namespace {

// Runs for each global the registry announces during the roundtrip. It sets the bool passed as
// listener data when the layer-shell interface appears.
void onGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) *static_cast<bool*>(data) = true;
}
// The listener struct requires this callback, but removals do not matter within one roundtrip.
void onGlobalRemoved(void*, wl_registry*, uint32_t) {}

// Asks the compositor for its globals, on a connection of our own that GTK never sees.
// -1: no Wayland compositor to ask; 0: one without layer-shell; 1: one with it.
int compositorLayerShell() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return -1;
  bool found = false;
  static const wl_registry_listener listener{onGlobal, onGlobalRemoved};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &found);
  // One roundtrip is enough, because the server sends every current global before it answers the
  // sync.
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return found ? 1 : 0;
}

// Picks the monitor whose rectangle contains the point, with the right and bottom edges excluded.
// A point outside every monitor falls back to the primary monitor, then to the first one, which is
// null when there are no monitors.
GdkMonitor* monitorAt(GdkDisplay* display, int x, int y) {
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    if (x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height) return monitor;
  }
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  return primary != nullptr ? primary : gdk_display_get_monitor(display, 0);
}

}  // namespace

void chooseDisplayBackend() {
  const char* chosen = g_getenv("GDK_BACKEND");
  if (chosen != nullptr && *chosen != '\0') return;
  // Both -1 (no Wayland) and 1 (layer-shell present) leave GTK's default choice; only 0 narrows
  // it.
  if (compositorLayerShell() != 0) return;
  // Without a DISPLAY (no XWayland) GTK still opens on Wayland rather than not at all.
  gdk_set_allowed_backends("x11,wayland");
}

bool overlayOnLayerShell() {
  return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) && gtk_layer_is_supported();
}

void makeOverlayLayerSurface(GtkWindow* window) {
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "tolven-overlay");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  // Over the game, not pushing anything aside.
  gtk_layer_set_exclusive_zone(window, 0);
}

bool layerSurfaceMove(GtkWindow* window, int x, int y) {
  if (!gtk_layer_is_layer_window(window)) return false;
  GdkMonitor* monitor = monitorAt(gtk_widget_get_display(GTK_WIDGET(window)), x, y);
  // With no monitor there is nothing to place, but the window is a layer surface, so true is still
  // returned.
  if (monitor == nullptr) return true;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  gtk_layer_set_monitor(window, monitor);
  // Margins are relative to the chosen monitor: the point (2000, 100) on a monitor at (1920, 0)
  // gives a left margin of 80 and a top margin of 100.
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, x - area.x);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, y - area.y);
  return true;
}

bool layerSurfacePosition(GtkWindow* window, int* x, int* y) {
  if (!gtk_layer_is_layer_window(window)) return false;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gtk_layer_get_monitor(window);
  // Before any monitor is set, the monitor at the origin is used. With no monitor at all the area
  // stays zero, and the margins alone give the position.
  if (monitor == nullptr) monitor = monitorAt(display, 0, 0);
  GdkRectangle area{};
  if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &area);
  *x = area.x + gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_LEFT);
  *y = area.y + gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_TOP);
  return true;
}

}  // namespace tolven::linux_host
