#include "tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <fstream>

namespace tolven::linux_host {
namespace {

constexpr const char* kIconName = "tolven-tray-symbolic";

// Our own monochrome mark: a map pin over a ring, in the grey that symbolic icons use, so
// the panel recolours it for light and dark themes. 44 × 46 like the other platforms'.
constexpr const char* kIconSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="44" height="46" viewBox="0 0 44 46">
<path fill="#bebebe" d="M22 2C14.3 2 8 8.1 8 15.7 8 26 22 40 22 40S36 26 36 15.7C36 8.1 29.7 2 22 2Zm0 7a6.7 6.7 0 1 1 0 13.4A6.7 6.7 0 0 1 22 9Z"/>
<path fill="#bebebe" fill-opacity="0.6" d="M4 41.5C4 38.9 9.4 36.8 16 36.1l1.8 2.3C12 38.9 8 40.1 8 41.5 8 43.2 14.3 44 22 44s14-.8 14-2.5c0-1.4-4-2.6-9.8-3.1l1.8-2.3C34.6 36.8 40 38.9 40 41.5 40 44.5 32 46 22 46S4 44.5 4 41.5Z"/>
</svg>
)svg";

// Writes the icon where the panel can read it, as an icon theme folder of its own.
std::string writeIconTheme(const std::string& id) {
  const std::string root = std::string(g_get_user_runtime_dir()) + "/" + id + "-tray";
  const std::string folder = root + "/hicolor/scalable/apps";
  g_mkdir_with_parents(folder.c_str(), 0700);
  std::ofstream(folder + "/" + kIconName + ".svg") << kIconSvg;
  return root;
}

GtkWidget* menuItem(GtkWidget* menu, const char* label, std::function<void()>* action) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     (*static_cast<std::function<void()>*>(data))();
                   }),
                   action);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);
  return item;
}

// libayatana-appindicator answers no StatusNotifierItem "Activate" (a primary click): the
// panel then opens nothing. The call is taken off the session bus here, before the library
// sees it, and answered.
GDBusMessage* takeActivate(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  if (g_strcmp0(g_dbus_message_get_interface(message), "org.kde.StatusNotifierItem") != 0 ||
      g_strcmp0(g_dbus_message_get_member(message), "Activate") != 0) {
    return message;
  }
  GDBusMessage* reply = g_dbus_message_new_method_reply(message);
  g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  g_object_unref(message);
  // Filters run on GDBus's own thread; the window is shown on the main loop.
  g_idle_add(
      +[](gpointer action) {
        (*static_cast<std::function<void()>*>(action))();
        return G_SOURCE_REMOVE;
      },
      data);
  return nullptr;
}

}  // namespace

std::string buildTray(const std::string& id, TrayActions actions) {
  // Lives until the process ends, as the tray does.
  auto* kept = new TrayActions(std::move(actions));
  GtkWidget* menu = gtk_menu_new();
  menuItem(menu, "Open Tolven", &kept->open);
  menuItem(menu, "Toggle overlay", &kept->overlay);
  menuItem(menu, "Quit", &kept->quit);

  const std::string themePath = writeIconTheme(id);
  AppIndicator* indicator =
      app_indicator_new_with_path(id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, themePath.c_str());
  if (indicator == nullptr) return "the tray icon could not be created";
  app_indicator_set_title(indicator, "");
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_add_filter(bus, takeActivate, &kept->open, nullptr);
    // Said once: a desktop without a tray host (GNOME without its extension) shows no icon.
    g_bus_watch_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                   +[](GDBusConnection*, const gchar*, gpointer) {
                                     static bool said = false;
                                     if (said) return;
                                     said = true;
                                     std::fprintf(stderr,
                                                  "tolven: no system tray on this desktop; reopen the window by "
                                                  "starting Tolven again, quit from its settings\n");
                                   },
                                   nullptr, nullptr);
  } else {
    std::fprintf(stderr, "tolven: no session bus, so no system tray; reopen the window by starting Tolven again\n");
  }
  return "";
}

}  // namespace tolven::linux_host
