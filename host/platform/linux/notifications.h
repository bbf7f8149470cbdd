#pragma once

#include <functional>
#include <string>

namespace tolven::linux_host {

// Desktop notifications through the freedesktop notification service on the session bus
// (org.freedesktop.Notifications). `onOpen` runs on the main loop with the key of a
// notification the user clicked. Makes the page's `notify_show` command available.
void startNotifications(const std::string& appName, const std::string& desktopEntry,
                        std::function<void(const std::string& key)> onOpen);

}  // namespace tolven::linux_host
