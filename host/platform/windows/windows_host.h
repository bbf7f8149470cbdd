#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/host_services.h"
#include "core/options.h"
#include "hotkeys.h"
#include "single_instance.h"
#include "tray.h"
#include "webview.h"

namespace tolven::win {

// The host on Windows: Win32 windows, WebView2 web views, the thread's message loop. This
// class ties the pieces together; each concern lives in its own file beside it.
class WindowsHost final : public HostServices {
 public:
  explicit WindowsHost(const Options& options) : options_(options) {}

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

  // Makes the main window visible, restores it and brings it to the front, in that order.
  void showMainWindow();

 private:
  WebWindow* find(const std::string& label);
  const WebWindow* find(const std::string& label) const;
  // Runs `task` on the main thread once the current message is handled.
  void later(std::function<void()> task);
  std::optional<std::string> createWindows();
  std::optional<std::string> setupStep();
  static LRESULT CALLBACK hostProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK pageProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  Options options_;
  HWND hostWindow_ = nullptr;  // never shown: tray, hot keys, posted work
  std::vector<WebWindow> windows_;
  SingleInstance instance_;
  Tray tray_;
  GlobalHotKeys hotKeys_;
  PageSetup setup_;
};

}  // namespace tolven::win
