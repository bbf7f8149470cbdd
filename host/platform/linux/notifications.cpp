/*
 * Shows desktop notifications through the freedesktop notification service on the session bus.
 * startNotifications registers one static BusNotifier. Each show() first asks the service for its
 * capabilities, then sends Notify with an escaped body and a default action only where those are
 * supported, and answers the page with the notification's id. Ids are kept mapped to the page's
 * keys so that a later ActionInvoked signal can call onOpen with the matching key, while
 * NotificationClosed forgets the id.
 */
#include "notifications.h"

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>

#include "core/notify_commands.h"

namespace tolven::linux_host {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;
// Shown notifications whose click is still awaited; the oldest are forgotten past this.
constexpr std::size_t kKeptKeys = 256;

// Serves every show() on the main loop; the static instance lets signal handlers and pending calls
// keep a raw pointer to it.
class BusNotifier final : public Notifier {
 public:
  BusNotifier(std::string appName, std::string desktopEntry, std::function<void(const std::string&)> onOpen)
      : appName_(std::move(appName)), desktopEntry_(std::move(desktopEntry)), onOpen_(std::move(onOpen)) {}

  // No bus means an immediate failure answer; otherwise the answer comes later from onShown or
  // fail.
  void show(const Notification& notification, const Respond& respond) override {
    if (!connect(respond)) return;
    // The capabilities are asked each time: the service may be replaced while we run, and
    // only a service that reads markup in bodies gets an escaped body.
    auto* pending = new Pending{this, notification, respond};
    g_dbus_connection_call(bus_, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &BusNotifier::onCapabilities, pending);
  }

 private:
  // Carries one request across the two bus calls; each callback takes ownership of it, so it is
  // freed on every path.
  struct Pending {
    BusNotifier* self;
    Notification notification;
    Respond respond;
  };

  // Answers with the service's error text, or "no answer", and frees the error.
  static void fail(Pending& p, GError* error) {
    p.respond(CommandResult::failure(std::string("cannot show the notification: ") +
                                     (error != nullptr ? error->message : "no answer")));
    if (error != nullptr) g_error_free(error);
  }

  // The bus is opened on the first show only; the signal subscriptions are made with it, so each
  // is registered once, with this object as their data.
  bool connect(const Respond& respond) {
    if (bus_ != nullptr) return true;
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
      respond(CommandResult::failure(std::string("cannot show the notification: no session bus: ") +
                                     (error != nullptr ? error->message : "")));
      if (error != nullptr) g_error_free(error);
      return false;
    }
    g_dbus_connection_signal_subscribe(bus_, kService, kInterface, "ActionInvoked", kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &BusNotifier::onAction, this, nullptr);
    g_dbus_connection_signal_subscribe(bus_, kService, kInterface, "NotificationClosed", kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &BusNotifier::onClosed, this, nullptr);
    return true;
  }

  // Only the presence of the two capabilities matters; other entries are ignored.
  static void onCapabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) return fail(*p, error);
    bool markup = false;
    bool actions = false;
    GVariantIter* caps = nullptr;
    g_variant_get(reply, "(as)", &caps);
    const gchar* cap = nullptr;
    while (g_variant_iter_next(caps, "&s", &cap)) {
      markup = markup || std::string_view(cap) == "body-markup";
      actions = actions || std::string_view(cap) == "actions";
    }
    g_variant_iter_free(caps);
    g_variant_unref(reply);
    p->self->notify(std::move(p), markup, actions);
  }

  // Actions are sent as identifier/label pairs, so "default" carries the label "Open profile". A
  // replaces id of 0 asks for a new notification, and an expire timeout of -1 leaves the timeout
  // to the service.
  void notify(std::unique_ptr<Pending> p, bool markup, bool actions) {
    const Notification& n = p->notification;
    const std::string body = markup ? escapeMarkup(n.body) : n.body;
    GVariantBuilder actionList;
    g_variant_builder_init(&actionList, G_VARIANT_TYPE("as"));
    if (actions) {
      // "default" is the click on the notification itself.
      g_variant_builder_add(&actionList, "s", "default");
      g_variant_builder_add(&actionList, "s", "Open profile");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktopEntry_.c_str()));
    g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("presence.online"));
    GVariant* args = g_variant_new("(susssasa{sv}i)", appName_.c_str(), 0u, "", n.title.c_str(), body.c_str(),
                                   &actionList, &hints, -1);
    g_dbus_connection_call(bus_, kService, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &BusNotifier::onShown, p.release());
  }

  // The service's id maps to the page's key. Past kKeptKeys the map drops its lowest ids first.
  static void onShown(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) return fail(*p, error);
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    auto& keys = p->self->keys_;
    keys[id] = p->notification.key;
    while (keys.size() > kKeptKeys) keys.erase(keys.begin());
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["id"] = id;
    p->respond(CommandResult::json(std::move(answer)));
  }

  // Any action on a known id opens the key; ids from other programs or already forgotten are
  // ignored.
  static void onAction(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer data) {
    auto* self = static_cast<BusNotifier*>(data);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(params, "(u&s)", &id, &action);
    const auto it = self->keys_.find(id);
    if (it == self->keys_.end()) return;
    const std::string key = it->second;
    self->onOpen_(key);
  }

  // A closed notification can no longer be clicked, so its key goes; the reason is read only to
  // unpack the signal.
  static void onClosed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer data) {
    auto* self = static_cast<BusNotifier*>(data);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    self->keys_.erase(id);
  }

  std::string appName_;
  std::string desktopEntry_;
  std::function<void(const std::string&)> onOpen_;
  GDBusConnection* bus_ = nullptr;
  std::map<guint32, std::string> keys_;
};

}  // namespace

// Because the notifier is a static local, only the first call's name, entry and callback take
// effect; later calls just register the same notifier again.
void startNotifications(const std::string& appName, const std::string& desktopEntry,
                        std::function<void(const std::string& key)> onOpen) {
  // Lives until the process ends, as the page's command table does.
  static BusNotifier notifier(appName, desktopEntry, std::move(onOpen));
  setNotifier(&notifier);
}

}  // namespace tolven::linux_host
