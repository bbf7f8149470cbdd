#include "tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <utility>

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

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// What the session-bus filter below needs, kept as long as the tray.
struct BusFilter {
  std::function<void()>* open;
  std::mutex mutex;
  // Property reads of the item still to be answered, by caller and serial.
  std::set<std::pair<std::string, guint32>> titleReads;
};

bool isCall(GDBusMessage* message, const char* interface, const char* member) {
  return g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
         g_strcmp0(g_dbus_message_get_interface(message), interface) == 0 &&
         g_strcmp0(g_dbus_message_get_member(message), member) == 0;
}

// A property read of the item that carries its title: Get of "Title", or GetAll.
bool readsTitle(GDBusMessage* message) {
  GVariant* body = g_dbus_message_get_body(message);
  if (isCall(message, "org.freedesktop.DBus.Properties", "Get") && body != nullptr &&
      g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
    const gchar* interface = nullptr;
    const gchar* property = nullptr;
    g_variant_get(body, "(&s&s)", &interface, &property);
    return g_strcmp0(interface, kItemInterface) == 0 && g_strcmp0(property, "Title") == 0;
  }
  if (isCall(message, "org.freedesktop.DBus.Properties", "GetAll") && body != nullptr &&
      g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
    const gchar* interface = nullptr;
    g_variant_get(body, "(&s)", &interface);
    return g_strcmp0(interface, kItemInterface) == 0;
  }
  return false;
}

// The answer to a title read with the title left empty.
GVariant* withoutTitle(GVariant* body) {
  if (g_variant_is_of_type(body, G_VARIANT_TYPE("(v)"))) return g_variant_new("(v)", g_variant_new_string(""));
  if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv})"))) return nullptr;
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
  GVariant* properties = g_variant_get_child_value(body, 0);
  GVariantIter iter;
  g_variant_iter_init(&iter, properties);
  const gchar* name = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
    g_variant_builder_add(&all, "{sv}", name, g_strcmp0(name, "Title") == 0 ? g_variant_new_string("") : value);
    g_variant_unref(value);
  }
  g_variant_unref(properties);
  return g_variant_new("(a{sv})", &all);
}

// Two things libayatana-appindicator does its own way are put right on the session bus:
// - It answers no StatusNotifierItem "Activate" (a primary click), so the panel would open
//   nothing. The call is taken off the bus before the library sees it, and answered.
// - It gives the item a title, the application's name when told none, which panels show as
//   the icon's tooltip. The icon has neither title nor tooltip, so replies that carry the
//   title carry it empty.
GDBusMessage* filterBus(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
  auto* filter = static_cast<BusFilter*>(data);
  if (incoming) {
    if (readsTitle(message)) {
      const std::lock_guard<std::mutex> lock(filter->mutex);
      filter->titleReads.emplace(g_dbus_message_get_sender(message) ? g_dbus_message_get_sender(message) : "",
                                 g_dbus_message_get_serial(message));
      return message;
    }
    if (!isCall(message, kItemInterface, "Activate")) return message;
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
        filter->open);
    return nullptr;
  }
  const GDBusMessageType type = g_dbus_message_get_message_type(message);
  if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR) return message;
  {
    const std::lock_guard<std::mutex> lock(filter->mutex);
    const auto read = filter->titleReads.find(
        {g_dbus_message_get_destination(message) ? g_dbus_message_get_destination(message) : "",
         g_dbus_message_get_reply_serial(message)});
    if (read == filter->titleReads.end()) return message;
    filter->titleReads.erase(read);
  }
  GVariant* body = g_dbus_message_get_body(message);
  GVariant* changed = body != nullptr && type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN ? withoutTitle(body) : nullptr;
  if (changed == nullptr) return message;
  // An outgoing message is locked; the changed one goes out in its place.
  GDBusMessage* copy = g_dbus_message_copy(message, nullptr);
  g_object_unref(message);
  if (copy == nullptr) {
    g_variant_unref(g_variant_ref_sink(changed));
    return nullptr;
  }
  g_dbus_message_set_body(copy, changed);
  return copy;
}

}  // namespace

bool trayHostPresent() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  constexpr int kTimeoutMs = 1000;
  gboolean present = FALSE;
  if (GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
          g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
          kTimeoutMs, nullptr, nullptr)) {
    g_variant_get(owned, "(b)", &present);
    g_variant_unref(owned);
  }
  // A watcher started on its own (by D-Bus activation, say) with no panel behind it shows
  // no icon; one that cannot say is taken at its word.
  if (present) {
    if (GVariant* answer = g_dbus_connection_call_sync(
            bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr)) {
      GVariant* value = nullptr;
      g_variant_get(answer, "(v)", &value);
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) present = g_variant_get_boolean(value);
      g_variant_unref(value);
      g_variant_unref(answer);
    }
  }
  g_object_unref(bus);
  return present;
}

std::string buildTray(const std::string& id, TrayActions actions) {
  // Lives until the process ends, as the tray does.
  auto* kept = new TrayActions(std::move(actions));
  GtkWidget* menu = gtk_menu_new();
  menuItem(menu, "Open Tolven", &kept->open);
  menuItem(menu, "Toggle overlay", &kept->overlay);
  menuItem(menu, "Toggle streamer mode", &kept->streamer);
  menuItem(menu, "Quit", &kept->quit);

  const std::string themePath = writeIconTheme(id);
  AppIndicator* indicator =
      app_indicator_new_with_path(id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, themePath.c_str());
  if (indicator == nullptr) return "the tray icon could not be created";
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_add_filter(bus, filterBus, new BusFilter{&kept->open, {}, {}}, nullptr);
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
