#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "result.h"

namespace tolven {

// The window operations a page may ask for; anything else is refused before it
// reaches the platform layer.
enum class WindowOp {
  Show,
  Hide,
  Unminimize,
  SetFocus,
  SetAlwaysOnTop,
  SetIgnoreCursorEvents,
  SetResizable,
  SetPosition,
  SetSize,
  StartDragging,
  StartResizeDragging,
  // Read-only queries.
  IsVisible,
  IsFocused,
  IsMinimized,
  IsMaximized,
  IsFullscreen,
  IsDecorated,
  IsResizable,
  IsMaximizable,
  IsMinimizable,
  IsClosable,
  IsAlwaysOnTop,
  InnerPosition,
  InnerSize,
  OuterPosition,
  OuterSize,
  ScaleFactor,
  Title,
  Theme,
  CursorPosition,
  CurrentMonitor,
  PrimaryMonitor,
  AvailableMonitors,
};

// The edge or corner a resize drag starts from.
enum class ResizeEdge { North, NorthEast, East, SouthEast, South, SouthWest, West, NorthWest };

// Positions and sizes are physical pixels, as the page measures them.
struct WindowRequest {
  std::string label;
  WindowOp op = WindowOp::IsVisible;
  bool flag = false;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  ResizeEdge edge = ResizeEdge::SouthEast;
};

// The folder picker: folders only, one choice.
struct FolderPick {
  std::string title;
  std::optional<std::string> defaultPath;
};

// Launch at login: the page may ask whether it is on, and switch it.
enum class LaunchAtLoginOp { Query, Enable, Disable };

// What the bridge needs from the running host. The platform layer implements it; the
// command and IPC logic above it stays free of GTK.
class HostServices {
 public:
  virtual ~HostServices() = default;
  virtual bool launchedMinimized() const = 0;
  virtual bool gameRunning() = 0;
  virtual bool hasWindow(const std::string& label) const = 0;
  // Delivers an event to every page, or only to the pages of the window `target`.
  virtual void emit(const std::string& event, const std::optional<std::string>& target,
                    const nlohmann::ordered_json& payload) = 0;
  virtual CommandResult window(const WindowRequest& request) = 0;
  // Shows the picker and answers later, once the user chose (the path) or cancelled (null).
  virtual void pickFolder(const FolderPick& pick, std::function<void(CommandResult)> done) = 0;
  // Enable and Disable answer null, Query a boolean; a failure is the facility's own text.
  virtual CommandResult launchAtLogin(LaunchAtLoginOp op) = 0;
  // Each press and release of a registered shortcut goes to the window `owner` (the page
  // that registered it) as the event "__shortcut".
  virtual CommandResult registerShortcut(const std::string& accelerator, const std::string& owner) = 0;
  virtual CommandResult unregisterShortcut(const std::string& accelerator) = 0;
  virtual CommandResult unregisterAllShortcuts() = 0;
  // Ends the process with exit code 0 once the current command has been answered.
  virtual void quit() = 0;
};

}  // namespace tolven
