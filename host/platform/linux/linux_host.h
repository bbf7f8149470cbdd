#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "core/host_services.h"
#include "core/options.h"
#include "host_window.h"
#include "live_channel.h"
#include "shortcuts.h"
#include "single_instance.h"

namespace tolven::linux_host {

// The host on Linux: GTK 3 windows, WebKitGTK 4.1 web views, the GLib main loop. This
// class ties the pieces together; each concern lives in its own file beside it.
class LinuxHost final : public HostServices {
 public:
  explicit LinuxHost(const Options& options) : options_(options) {}

  std::optional<std::string> run();

  bool launchedMinimized() const override { return options_.minimized; }
  bool gameRunning() override;
  bool hasWindow(const std::string& label) const override { return find(label) != nullptr; }
  void emit(const std::string& event, const std::optional<std::string>& target,
            const nlohmann::ordered_json& payload) override;
  CommandResult window(const WindowRequest& request) override;
  void pickFolder(const FolderPick& pick, std::function<void(CommandResult)> done) override;
  CommandResult launchAtLogin(LaunchAtLoginOp op) override;
  CommandResult registerShortcut(const std::string& accelerator, const std::string& owner) override;
  CommandResult unregisterShortcut(const std::string& accelerator) override;
  CommandResult unregisterAllShortcuts() override;
  void quit() override;

  // Makes the main window visible, restores it and gives it the focus, in that order; the
  // page keeps its state.
  void showMainWindow();
  // The label of the window holding this view, or "" for a view that is not ours.
  std::string labelOf(WebKitWebView* view) const;

 private:
  const HostWindow* find(const std::string& label) const;
  // Where the front end comes from: the embedded files, or the dev server in development.
  std::string pageOrigin() const;
  WebKitWebContext* createContext();
  // The tray, the start-minimised rule and the game watcher; what failed, if anything.
  std::optional<std::string> setupStep();

  Options options_;
  // Whether a tray host showed our icon's kind at start; without one the window is never
  // hidden by the host.
  bool trayShown_ = false;
  std::string instanceName_;
  std::vector<HostWindow> windows_;
  SingleInstance instance_;
  GlobalShortcuts shortcuts_;
  LiveChannels live_{[this](const std::string& target, const nlohmann::ordered_json& payload) {
    emit("live", target, payload);
  }};
};

}  // namespace tolven::linux_host
