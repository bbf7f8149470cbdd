#include "single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tolven::linux_host {
namespace {

// The lock file in the user's runtime folder (private to the user, emptied at logout).
int lockFile(const std::string& name, bool& held) {
  const std::string path = std::string(g_get_user_runtime_dir()) + "/" + name + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "tolven: cannot open the instance lock %s: %s\n", path.c_str(), std::strerror(errno));
    held = true;  // a lock we cannot take must not stop the program
    return -1;
  }
  held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  return fd;
}

}  // namespace

SingleInstance::Role SingleInstance::claim(const std::string& name, std::function<void()> onLaterStart) {
  onLaterStart_ = std::move(onLaterStart);
  // Kept for the process's life: it owns the bus name.
  GApplication* app = g_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    std::fprintf(stderr, "tolven: cannot register the instance on the session bus: %s\n", error->message);
    g_clear_error(&error);
  } else if (g_application_get_dbus_connection(app) != nullptr) {
    if (g_application_get_is_remote(app)) {
      // The first instance presents its window; the message must leave before we exit.
      g_application_activate(app);
      g_dbus_connection_flush_sync(g_application_get_dbus_connection(app), nullptr, nullptr);
      g_object_unref(app);
      return Role::Forwarded;
    }
    g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<SingleInstance*>(self)->onLaterStart_();
                     }),
                     this);
    return Role::First;
  }
  // GLib carries on without a session bus, as a non-unique application: the lock decides.
  bool held = false;
  lockFd_ = lockFile(name, held);
  if (!held) return Role::AlreadyRunning;
  return Role::First;
}

}  // namespace tolven::linux_host
