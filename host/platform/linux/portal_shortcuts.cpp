/*
 * Binds global shortcuts through the desktop portal's GlobalShortcuts interface on the session bus
 * and passes each press and release on to a callback. start checks once that the portal answers
 * its "version" property, then subscribes to its Activated and Deactivated signals and keeps only
 * those for the current session. bind closes any current session and, for a non-empty list, runs
 * two requests in order: CreateSession, then BindShortcuts in the session that the first answer
 * names. Each request goes through request, which listens at a predicted Request path before
 * calling the method. A shared Pending object then settles that request exactly once. A generation
 * counter lets an answer that arrives after a newer bind close its own session or stay silent.
 */
#include "portal_shortcuts.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace tolven::linux_host {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

// One portal request: its answer comes as the "Response" signal of a Request object whose
// path we choose through the handle token, so we listen there before asking.
struct Pending {
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  // Both the Response signal and a failed call can reach finish, so this flag keeps answered to a
  // single run.
  bool done = false;
  std::function<void(guint32, GVariant*)> answered;

  void finish(guint32 response, GVariant* results) {
    if (done) return;
    done = true;
    // Unsubscribing also runs the subscription's free function, which drops the signal's
    // PendingRef copy.
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus, subscription);
    subscription = 0;
    answered(response, results);
  }
};
using PendingRef = std::shared_ptr<Pending>;

// The portal's "cancelled or failed" answer, for a call that never reached it.
constexpr guint32 kFailed = 2;

// For {id "overlay", description "Toggle", trigger ""} this adds ("overlay", {"description":
// <"Toggle">}) and leaves out preferred_trigger, so the desktop picks the keys.
GVariant* shortcutList(const std::vector<PortalShortcuts::Shortcut>& shortcuts) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& s : shortcuts) {
    GVariantBuilder info;
    g_variant_builder_init(&info, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&info, "{sv}", "description", g_variant_new_string(s.description.c_str()));
    if (!s.trigger.empty()) g_variant_builder_add(&info, "{sv}", "preferred_trigger", g_variant_new_string(s.trigger.c_str()));
    g_variant_builder_add(&list, "(s@a{sv})", s.id.c_str(), g_variant_builder_end(&info));
  }
  return g_variant_builder_end(&list);
}

// Prints at most once per process, whichever message comes first; every later failure stays
// silent.
void sayOnce(const char* what) {
  static bool said = false;
  if (said) return;
  said = true;
  std::fprintf(stderr, "tolven: the desktop's global shortcuts portal %s; the overlay stays reachable from the settings and the tray\n",
               what);
}

}  // namespace

std::string PortalShortcuts::triggerFor(const std::string& gtkAccelerator) {
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(gtkAccelerator.c_str(), &key, &modifiers);
  // A keyval of 0 means GTK could not read the accelerator. Lowering turns "<Control><Shift>O"
  // into "CTRL+SHIFT+o", and modifiers always appear in the order CTRL, ALT, SHIFT, LOGO.
  const gchar* name = key != 0 ? gdk_keyval_name(gdk_keyval_to_lower(key)) : nullptr;
  if (name == nullptr) return {};
  std::string trigger;
  if (modifiers & GDK_CONTROL_MASK) trigger += "CTRL+";
  if (modifiers & GDK_MOD1_MASK) trigger += "ALT+";
  if (modifiers & GDK_SHIFT_MASK) trigger += "SHIFT+";
  if (modifiers & (GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD4_MASK)) trigger += "LOGO+";
  return trigger + name;
}

bool PortalShortcuts::start(Fired fired) {
  fired_ = std::move(fired);
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ == nullptr) return false;
  // The portal starts on demand; its interface answers "version" only when the desktop
  // behind it can bind shortcuts.
  GError* error = nullptr;
  GVariant* version = g_dbus_connection_call_sync(bus_, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", kInterface, "version"), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  // Dropping the bus leaves bus_ null, which makes each later bind return at once.
  if (version == nullptr) {
    g_clear_error(&error);
    g_clear_object(&bus_);
    return false;
  }
  g_variant_unref(version);
  // The member is left open, so both Activated and Deactivated arrive here and are told apart by
  // name below.
  g_dbus_connection_signal_subscribe(
      bus_, kPortal, kInterface, nullptr, kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* parameters,
          gpointer data) {
        auto* self = static_cast<PortalShortcuts*>(data);
        const bool pressed = g_strcmp0(member, "Activated") == 0;
        if (!pressed && g_strcmp0(member, "Deactivated") != 0) return;
        // The fields are the session handle, the shortcut id, a timestamp and options; only the
        // first two are read.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
        // Presses of a session we closed, still on their way, are not ours any more.
        if (self->session_.empty() || self->session_ != session) return;
        self->fired_(id, pressed);
      },
      this, nullptr);
  return true;
}

std::string PortalShortcuts::requestPath(const std::string& token) const {
  // The portal names a caller's requests after its unique bus name: ":1.42" → "1_42".
  std::string sender = g_dbus_connection_get_unique_name(bus_);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  // With token "tolven3" and unique name ":1.42" this gives
  // "/org/freedesktop/portal/desktop/request/1_42/tolven3".
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

void PortalShortcuts::request(const char* method, GVariant* parameters, const std::string& token,
                              std::function<void(guint32, GVariant*)> answered) {
  // The local, the signal subscription and the pending call each hold their own PendingRef, so the
  // object lives until the last of them lets go.
  auto pending = std::make_shared<Pending>();
  pending->bus = bus_;
  pending->answered = std::move(answered);
  // Subscribing before the call means a Response sent before the call's reply arrives is still
  // caught.
  pending->subscription = g_dbus_connection_signal_subscribe(
      bus_, kPortal, "org.freedesktop.portal.Request", "Response", requestPath(token).c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
        const PendingRef pending = *static_cast<PendingRef*>(data);
        // A Response with an unexpected shape counts as a failure rather than being ignored.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return pending->finish(kFailed, nullptr);
        guint32 response = kFailed;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &response, &results);
        pending->finish(response, results);
        g_variant_unref(results);
      },
      new PendingRef(pending), +[](gpointer data) { delete static_cast<PendingRef*>(data); });
  // The returned request path is not read, since it was predicted from the token; only an error
  // matters here.
  g_dbus_connection_call(bus_, kPortal, kPortalPath, kInterface, method, parameters, G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         +[](GObject* source, GAsyncResult* result, gpointer data) {
                           // The unique_ptr frees the call's copy on both the success and the
                           // error branch.
                           const std::unique_ptr<PendingRef> pending(static_cast<PendingRef*>(data));
                           GError* error = nullptr;
                           GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                           if (reply != nullptr) {
                             g_variant_unref(reply);
                             return;
                           }
                           g_clear_error(&error);
                           (*pending)->finish(kFailed, nullptr);
                         },
                         new PendingRef(pending));
}

void PortalShortcuts::closeSession() {
  if (session_.empty()) return;
  // Close is sent without waiting for an answer. Clearing session_ right after makes the signal
  // handler drop presses still arriving from the old session.
  g_dbus_connection_call(bus_, kPortal, session_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  session_.clear();
}

void PortalShortcuts::bind(std::vector<Shortcut> shortcuts) {
  if (bus_ == nullptr) return;
  // A portal session's shortcuts are bound once, so a changed set is a new session.
  const unsigned generation = ++generation_;
  closeSession();
  if (!shortcuts.empty()) createSession(generation, std::move(shortcuts));
}

void PortalShortcuts::createSession(unsigned generation, std::vector<Shortcut> shortcuts) {
  // One token serves as both the request handle and the session handle. The counter gives each
  // request its own Request path on this connection.
  const std::string token = "tolven" + std::to_string(++tokens_);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
  request("CreateSession", g_variant_new("(a{sv})", &options), token,
          [this, generation, shortcuts = std::move(shortcuts)](guint32 response, GVariant* results) mutable {
            const gchar* session = nullptr;
            // A cancellation, a refusal, kFailed or a missing session_handle all end here.
            if (response != 0 || results == nullptr || !g_variant_lookup(results, "session_handle", "&s", &session)) {
              sayOnce("gave no session");
              return;
            }
            // Only the newest bind may adopt a session; a stale one is closed so its keys do not
            // stay grabbed.
            if (generation != generation_) {
              // Shortcuts changed meanwhile; a newer session is on its way.
              g_dbus_connection_call(bus_, kPortal, session, "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
              return;
            }
            // Set only now, so Activated signals are accepted just for this session from here on.
            session_ = session;
            bindInSession(generation, session_, std::move(shortcuts));
          });
}

void PortalShortcuts::bindInSession(unsigned generation, const std::string& session, std::vector<Shortcut> shortcuts) {
  const std::string token = "tolven" + std::to_string(++tokens_);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // The empty string is the parent window identifier, so the portal's dialog is tied to no window.
  request("BindShortcuts",
          g_variant_new("(o@a(sa{sv})sa{sv})", session.c_str(), shortcutList(shortcuts), "", &options), token,
          [this, generation](guint32 response, GVariant*) {
            // 1: the user said no. Either way the keys stay unbound, as on a desktop without them.
            if (response != 0 && generation == generation_) sayOnce("bound no shortcuts");
          });
}

}  // namespace tolven::linux_host
