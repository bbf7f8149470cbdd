#include "window_ops.h"

#include <cmath>

namespace tolven::linux_host {
namespace {

using json = nlohmann::ordered_json;

int scaleOf(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

// The frame's rectangle in logical pixels: the window plus its decorations when shown.
GdkRectangle outerFrame(GtkWindow* window) {
  GdkRectangle frame{};
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdkWindow != nullptr && gtk_widget_get_visible(GTK_WIDGET(window))) {
    gdk_window_get_frame_extents(gdkWindow, &frame);
    return frame;
  }
  gtk_window_get_position(window, &frame.x, &frame.y);
  gtk_window_get_size(window, &frame.width, &frame.height);
  return frame;
}

void setIgnoreCursorEvents(GtkWindow* window, bool ignore) {
  GtkWidget* widget = GTK_WIDGET(window);
  gtk_widget_realize(widget);
  GdkWindow* gdkWindow = gtk_widget_get_window(widget);
  if (ignore) {
    // An empty input shape lets clicks pass through to whatever lies below.
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdkWindow, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gdkWindow, nullptr, 0, 0);
  }
}

void setResizable(GtkWindow* window, bool resizable) {
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  // A fixed-size window keeps the size it has now rather than shrinking to its content.
  if (resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(window), -1, -1);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  }
  gtk_window_set_resizable(window, resizable);
}

void setSize(GtkWindow* window, int width, int height) {
  if (!gtk_window_get_resizable(window)) gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  gtk_window_resize(window, width, height);
}

void startDragging(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

json monitors(GtkWindow* window) {
  json list = json::array();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    list.push_back({{"name", model != nullptr ? model : ""},
                    {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
                    {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
                    {"scaleFactor", scale}});
  }
  return list;
}

int toLogical(std::int64_t physical, int scale) {
  return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

}  // namespace

CommandResult applyWindowOp(GtkWindow* window, const WindowRequest& request) {
  GtkWidget* widget = GTK_WIDGET(window);
  const int scale = scaleOf(window);
  switch (request.op) {
    case WindowOp::Show:
      gtk_widget_show(widget);
      break;
    case WindowOp::Hide:
      gtk_widget_hide(widget);
      break;
    case WindowOp::Unminimize:
      gtk_window_deiconify(window);
      break;
    case WindowOp::SetFocus:
      gtk_window_present(window);
      break;
    case WindowOp::SetAlwaysOnTop:
      gtk_window_set_keep_above(window, request.flag);
      break;
    case WindowOp::SetIgnoreCursorEvents:
      setIgnoreCursorEvents(window, request.flag);
      break;
    case WindowOp::SetResizable:
      setResizable(window, request.flag);
      break;
    case WindowOp::SetPosition:
      gtk_window_move(window, toLogical(request.x, scale), toLogical(request.y, scale));
      break;
    case WindowOp::SetSize:
      setSize(window, toLogical(request.width, scale), toLogical(request.height, scale));
      break;
    case WindowOp::StartDragging:
      startDragging(window);
      break;
    case WindowOp::IsVisible:
      return CommandResult::json(static_cast<bool>(gtk_widget_get_visible(widget)));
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
  return CommandResult::json(nullptr);
}

}  // namespace tolven::linux_host
