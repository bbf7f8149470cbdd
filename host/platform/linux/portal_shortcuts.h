#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace tolven::linux_host {

// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts on the
// session bus), for Wayland sessions, where no program may grab keys for itself: the
// compositor owns the keys and tells the portal's session when one of ours is pressed and
// released. The user may be asked to confirm or change the keys; what they choose is theirs.
class PortalShortcuts {
 public:
  struct Shortcut {
    std::string id;           // what the portal reports back on each press and release
    std::string description;  // shown to the user by the desktop
    std::string trigger;      // the keys we would like, in the portal's form ("CTRL+SHIFT+o")
  };
  using Fired = std::function<void(const std::string& id, bool pressed)>;

  // Whether the session bus offers the portal with global shortcuts; asked once, here.
  bool start(Fired fired);
  // Binds exactly these shortcuts in a new portal session, closing the one before; an empty
  // list only closes. The portal answers later; a failure there leaves the keys unbound.
  void bind(std::vector<Shortcut> shortcuts);

  // "<Control><Shift>o" → "CTRL+SHIFT+o"; empty when GTK cannot read the accelerator.
  static std::string triggerFor(const std::string& gtkAccelerator);

 private:
  struct Step;
  void createSession(unsigned generation, std::vector<Shortcut> shortcuts);
  void bindInSession(unsigned generation, const std::string& session, std::vector<Shortcut> shortcuts);
  void closeSession();
  std::string requestPath(const std::string& token) const;
  // Calls a portal method that answers through a Request object's "Response" signal.
  void request(const char* method, GVariant* parameters, const std::string& token,
               std::function<void(guint32 response, GVariant* results)> answered);

  GDBusConnection* bus_ = nullptr;
  Fired fired_;
  std::string session_;  // the session whose keys are ours now
  unsigned generation_ = 0;
  unsigned tokens_ = 0;
};

}  // namespace tolven::linux_host
