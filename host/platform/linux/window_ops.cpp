/*
 * Carries out the page's window requests on a GtkWindow and converts between the page's physical
 * pixels and GTK's logical ones using the window's integer scale. Incoming positions and sizes are
 * divided and rounded; outgoing ones are multiplied. Position queries try layerSurfacePosition
 * first, so layer surfaces are read from their margins and other windows from GTK. Show, hide and
 * moves go through the window_place helpers, so a hidden window comes back where it was.
 * Keep-above is remembered on the window object. Setter operations answer JSON null; queries
 * answer with their value.
 */
#include "window_ops.h"

#include <cmath>

#include "wayland.h"
#include "window_place.h"

namespace tolven::linux_host {
namespace {

using json = nlohmann::ordered_json;

// This integer scale is used in both directions by applyWindowOp.
int scaleOf(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

// The frame's rectangle in logical pixels: the window plus its decorations when shown.
GdkRectangle outerFrame(GtkWindow* window) {
  GdkRectangle frame{};
  // A layer surface is placed by margins and has no frame, so its position comes from the margins
  // and its size from GTK.
  if (layerSurfacePosition(window, &frame.x, &frame.y)) {
    gtk_window_get_size(window, &frame.width, &frame.height);
    return frame;
  }
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdkWindow != nullptr && gtk_widget_get_visible(GTK_WIDGET(window))) {
    // Frame extents include the window manager's decorations, so they can be larger than the
    // client size.
    gdk_window_get_frame_extents(gdkWindow, &frame);
    return frame;
  }
  // For a hidden or unrealised window, GTK's own position and size are used, without decorations.
  gtk_window_get_position(window, &frame.x, &frame.y);
  gtk_window_get_size(window, &frame.width, &frame.height);
  return frame;
}

void setIgnoreCursorEvents(GtkWindow* window, bool ignore) {
  GtkWidget* widget = GTK_WIDGET(window);
  // Realising first ensures there is a GdkWindow to shape, even before the window is shown.
  gtk_widget_realize(widget);
  GdkWindow* gdkWindow = gtk_widget_get_window(widget);
  if (ignore) {
    // An empty input shape lets clicks pass through to whatever lies below.
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdkWindow, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    // A null region removes the input shape, so the whole window takes input again.
    gdk_window_input_shape_combine_region(gdkWindow, nullptr, 0, 0);
  }
  // On Wayland the new input region reaches the compositor with the surface's next commit,
  // which a card that does not change would not make.
  gtk_widget_queue_draw(widget);
}

void setResizable(GtkWindow* window, bool resizable) {
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  // A fixed-size window keeps the size it has now rather than shrinking to its content.
  if (resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(window), -1, -1);
  } else {
    // For example, locking a 400x300 window sets a size request of 400x300, so its layout cannot
    // shrink it.
    gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  }
  gtk_window_set_resizable(window, resizable);
}

void setSize(GtkWindow* window, int width, int height) {
  // A locked window's size request sets its minimum size. The request is moved to the new size
  // first; otherwise the resize could not go below the old request.
  if (!gtk_window_get_resizable(window)) gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  gtk_window_resize(window, width, height);
}

void startDragging(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The move starts from where the pointer is now, as if button 1 were pressed there, with no
  // event timestamp at hand.
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

// A monitor in physical pixels. On X11 GDK applies one scale to the whole screen, so
// logical monitor rectangles times their scale are the X server's own pixels.
json monitorJson(GdkMonitor* monitor) {
  // No monitor gives JSON null, and a missing model name becomes an empty string.
  if (monitor == nullptr) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  // For example, a 1920x1080 logical monitor at scale 2 is reported as 3840x2160 at doubled
  // coordinates.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model != nullptr ? model : ""},
          {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
          {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
          {"scaleFactor", scale}};
}

json monitors(GtkWindow* window) {
  json list = json::array();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) list.push_back(monitorJson(gdk_display_get_monitor(display, i)));
  return list;
}

json currentMonitor(GtkWindow* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  // An unrealised window has no monitor yet, so the answer is null.
  if (gdkWindow == nullptr) return nullptr;
  return monitorJson(gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window)), gdkWindow));
}

bool hasState(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  // An unrealised window has no state, so every flag reads false.
  return gdkWindow != nullptr && (gdk_window_get_state(gdkWindow) & flag) != 0;
}

// GTK offers no getter for keep-above, and the window manager's answer exists only while
// the window is shown, so the last request is kept on the window.
constexpr const char* kKeepAboveKey = "tolven-keep-above";

// The client area's top-left corner (without the frame), in logical pixels.
GdkPoint innerOrigin(GtkWindow* window) {
  GdkPoint origin{};
  if (layerSurfacePosition(window, &origin.x, &origin.y)) return origin;
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdkWindow != nullptr && gtk_widget_get_visible(GTK_WIDGET(window))) {
    // gdk_window_get_origin gives the client area's root position, without the frame.
    gdk_window_get_origin(gdkWindow, &origin.x, &origin.y);
  } else {
    gtk_window_get_position(window, &origin.x, &origin.y);
  }
  return origin;
}

json cursorPosition(GtkWindow* window, int scale) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The logical pointer position is scaled up: (300, 200) at scale 2 is reported as (600, 400).
  return {{"x", x * scale}, {"y", y * scale}};
}

GdkWindowEdge gdkEdge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
  }
  // A value outside the enumerators falls back to the bottom-right corner.
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

void startResizeDragging(GtkWindow* window, ResizeEdge edge) {
  // A fixed-size (locked) overlay stays the size it is.
  if (!gtk_window_get_resizable(window)) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_resize_drag(window, gdkEdge(edge), 1, x, y, GDK_CURRENT_TIME);
}

int toLogical(std::int64_t physical, int scale) {
  // Rounds to the nearest logical pixel, with halves going away from zero: 301 physical pixels at
  // scale 2 give 151, and -3 gives -2.
  return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

}  // namespace

CommandResult applyWindowOp(GtkWindow* window, const WindowRequest& request) {
  GtkWidget* widget = GTK_WIDGET(window);
  const int scale = scaleOf(window);
  switch (request.op) {
    case WindowOp::Show:
      showInPlace(window);
      break;
    case WindowOp::Hide:
      hideKeepingPlace(window);
      break;
    case WindowOp::Unminimize:
      gtk_window_deiconify(window);
      break;
    case WindowOp::SetFocus:
      gtk_window_present(window);
      break;
    case WindowOp::SetAlwaysOnTop:
      gtk_window_set_keep_above(window, request.flag);
      // The request is stored as 1 or 0, and 0 becomes a null pointer, so IsAlwaysOnTop reads any
      // non-null data as on. A window the window manager raised by itself still reads off.
      g_object_set_data(G_OBJECT(window), kKeepAboveKey, GINT_TO_POINTER(request.flag ? 1 : 0));
      break;
    case WindowOp::SetIgnoreCursorEvents:
      setIgnoreCursorEvents(window, request.flag);
      break;
    case WindowOp::SetResizable:
      setResizable(window, request.flag);
      break;
    case WindowOp::SetPosition:
      // The page's move is the place from now on, also for a hidden window shown later.
      forgetPlace(window);
      // The window is tried as a layer surface first; GTK moves it only when it is not one.
      if (!layerSurfaceMove(window, toLogical(request.x, scale), toLogical(request.y, scale))) {
        gtk_window_move(window, toLogical(request.x, scale), toLogical(request.y, scale));
      }
      break;
    case WindowOp::SetSize:
      setSize(window, toLogical(request.width, scale), toLogical(request.height, scale));
      break;
    case WindowOp::StartDragging:
      startDragging(window);
      break;
    case WindowOp::StartResizeDragging:
      startResizeDragging(window, request.edge);
      break;
    case WindowOp::IsVisible:
      // Query cases return at once. The setter cases above break out of the switch and end with a
      // JSON null result.
      return CommandResult::json(static_cast<bool>(gtk_widget_get_visible(widget)));
    case WindowOp::IsFocused:
      return CommandResult::json(static_cast<bool>(gtk_window_is_active(window)));
    case WindowOp::IsMinimized:
      return CommandResult::json(hasState(window, GDK_WINDOW_STATE_ICONIFIED));
    case WindowOp::IsMaximized:
      return CommandResult::json(static_cast<bool>(gtk_window_is_maximized(window)));
    case WindowOp::IsFullscreen:
      return CommandResult::json(hasState(window, GDK_WINDOW_STATE_FULLSCREEN));
    case WindowOp::IsDecorated:
      return CommandResult::json(static_cast<bool>(gtk_window_get_decorated(window)));
    case WindowOp::IsResizable:
    // GTK maximizes only a window whose size may change.
    case WindowOp::IsMaximizable:
      return CommandResult::json(static_cast<bool>(gtk_window_get_resizable(window)));
    case WindowOp::IsMinimizable:
      // Always true, because no operation here turns minimising off.
      return CommandResult::json(true);
    case WindowOp::IsClosable:
      return CommandResult::json(static_cast<bool>(gtk_window_get_deletable(window)));
    case WindowOp::IsAlwaysOnTop:
      return CommandResult::json(g_object_get_data(G_OBJECT(window), kKeepAboveKey) != nullptr);
    case WindowOp::InnerPosition: {
      const GdkPoint origin = innerOrigin(window);
      // The logical origin is reported in physical pixels: (100, 50) at scale 2 gives (200, 100).
      return CommandResult::json({{"x", origin.x * scale}, {"y", origin.y * scale}});
    }
    case WindowOp::InnerSize: {
      int width = 0, height = 0;
      gtk_window_get_size(window, &width, &height);
      return CommandResult::json({{"width", width * scale}, {"height", height * scale}});
    }
    case WindowOp::Title: {
      const char* title = gtk_window_get_title(window);
      return CommandResult::json(title != nullptr ? title : "");
    }
    case WindowOp::Theme: {
      gboolean dark = FALSE;
      // This reports the GTK setting that asks for a dark theme, not the colours of the theme in
      // use.
      g_object_get(gtk_widget_get_settings(widget), "gtk-application-prefer-dark-theme", &dark, nullptr);
      return CommandResult::json(dark ? "dark" : "light");
    }
    case WindowOp::CursorPosition:
      return CommandResult::json(cursorPosition(window, scale));
    case WindowOp::CurrentMonitor:
      return CommandResult::json(currentMonitor(window));
    case WindowOp::PrimaryMonitor: {
      GdkDisplay* display = gtk_widget_get_display(widget);
      GdkMonitor* primary = gdk_display_get_primary_monitor(display);
      // With no primary monitor the first one is used. With no monitors at all, monitorJson gets
      // null and answers null.
      if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
      return CommandResult::json(monitorJson(primary));
    }
    case WindowOp::OuterPosition: {
      const GdkRectangle frame = outerFrame(window);
      return CommandResult::json({{"x", frame.x * scale}, {"y", frame.y * scale}});
    }
    case WindowOp::OuterSize: {
      const GdkRectangle frame = outerFrame(window);
      return CommandResult::json({{"width", frame.width * scale}, {"height", frame.height * scale}});
    }
    case WindowOp::ScaleFactor:
      return CommandResult::json(scale);
    case WindowOp::AvailableMonitors:
      return CommandResult::json(monitors(window));
  }
  // Reached only for an op value outside the cases above.
  return CommandResult::json(nullptr);
}

}  // namespace tolven::linux_host
