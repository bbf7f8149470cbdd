#include "host_window.h"

namespace tolven::linux_host {
namespace {

// GTK paints an app-paintable window straight onto its surface, and WebKit lays the page
// over what is there: with a see-through page the previous frame stayed visible under each
// new one (old names through the card, the whole old layout at low opacity). Every frame
// starts from nothing.
gboolean clearBeforePaint(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// A transparent window needs a visual with an alpha channel; where the screen has none the
// overlay falls back to an opaque black background.
void makeTransparent(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(clearBeforePaint), nullptr);
}

}  // namespace

HostWindow createHostWindow(const WindowDef& def, WebKitWebContext* context, WebKitWebView* related,
                            const std::string& injected, const std::string& pagePattern, bool automation,
                            bool devTools) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtkWindow = GTK_WINDOW(window);
  gtk_window_set_title(gtkWindow, def.title);
  gtk_window_set_default_size(gtkWindow, def.width, def.height);
  GdkGeometry hints{};
  hints.min_width = def.minWidth;
  hints.min_height = def.minHeight;
  gtk_window_set_geometry_hints(gtkWindow, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(gtkWindow, def.resizable);
  gtk_window_set_decorated(gtkWindow, def.decorated);
  gtk_window_set_focus_on_map(gtkWindow, def.focusOnCreate);
  gtk_window_set_keep_above(gtkWindow, def.alwaysOnTop);
  g_object_set_data(G_OBJECT(window), "tolven-keep-above", GINT_TO_POINTER(def.alwaysOnTop ? 1 : 0));
  gtk_window_set_skip_taskbar_hint(gtkWindow, def.skipTaskbar);
  gtk_window_set_skip_pager_hint(gtkWindow, def.skipTaskbar);
  if (def.allWorkspaces) gtk_window_stick(gtkWindow);
  if (def.transparent) makeTransparent(window);
  if (!def.resizable) {
    // GTK sizes a fixed-size window to its content's request, and a web view requests
    // almost nothing; pin the declared size instead.
    gtk_widget_set_size_request(window, def.width, def.height);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const gchar* const allowList[] = {pagePattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(injected.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(
      related != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                         "is-controlled-by-automation", automation, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                         "is-controlled-by-automation", automation, nullptr));
  g_object_unref(content);
  if (def.transparent) {
    // The overlay redraws one small card a few times a minute, all evening, over the game.
    // Each redraw through WebKit's compositing pipeline cost more than painting the card
    // directly (overlay bench: about 0.25 % of a core less), and a card this small gains
    // nothing from the GPU. Its own settings, so the main window keeps the default.
    WebKitSettings* own = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(own, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_web_view_set_settings(view, own);
    g_object_unref(own);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, devTools);
  const GdkRGBA background{def.background.red, def.background.green, def.background.blue, def.background.alpha};
  webkit_web_view_set_background_color(view, &background);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  return {&def, gtkWindow, view};
}

}  // namespace tolven::linux_host
