#include "window_place.h"

namespace tolven::linux_host {

namespace {

constexpr const char* kPlaceKey = "tolven-place";

struct Place {
  int x;
  int y;
};

}  // namespace

void hideKeepingPlace(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  // Only a window on screen has a place to remember; hiding a hidden one keeps the old one.
  if (gtk_widget_get_visible(widget) && gtk_widget_get_mapped(widget)) {
    auto* place = g_new(Place, 1);
    gtk_window_get_position(window, &place->x, &place->y);
    g_object_set_data_full(G_OBJECT(window), kPlaceKey, place, g_free);
  }
  gtk_widget_hide(widget);
}

void showInPlace(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (!gtk_widget_get_visible(widget)) {
    if (const auto* place = static_cast<const Place*>(g_object_get_data(G_OBJECT(window), kPlaceKey))) {
      // Moved while unmapped, the window is mapped at that place (GTK sends it as the
      // initial position, which window managers honour for a window that asked for it).
      gtk_window_move(window, place->x, place->y);
    }
  }
  gtk_widget_show(widget);
}

}  // namespace tolven::linux_host
