#include "window_place.h"

#include "wayland.h"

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
  int x = 0, y = 0;
  // A layer surface's place is its margins, which a hide leaves alone; its GTK position
  // means nothing to the compositor.
  if (layerSurfacePosition(window, &x, &y)) {
    gtk_widget_hide(widget);
    return;
  }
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
      // Moved while unmapped, the window is mapped near that place (GTK sends it as the
      // initial position); but window managers read that one as the client's corner, not
      // the frame's (openbox: a title bar higher), so once mapped it is moved again, the
      // way a move of a mapped window is read.
      gtk_window_move(window, place->x, place->y);
      g_signal_connect(widget, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) {
                         if (const auto* p = static_cast<const Place*>(g_object_get_data(G_OBJECT(w), kPlaceKey))) {
                           gtk_window_move(GTK_WINDOW(w), p->x, p->y);
                         }
                         g_signal_handlers_disconnect_matched(w, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                              const_cast<char*>(kPlaceKey));
                         return FALSE;
                       }),
                       const_cast<char*>(kPlaceKey));
    }
  }
  gtk_widget_show(widget);
}

void forgetPlace(GtkWindow* window) {
  g_signal_handlers_disconnect_matched(window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, const_cast<char*>(kPlaceKey));
  g_object_set_data(G_OBJECT(window), kPlaceKey, nullptr);
}

}  // namespace tolven::linux_host
