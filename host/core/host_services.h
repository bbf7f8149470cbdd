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
  IsVisible,
  OuterPosition,
  OuterSize,
  ScaleFactor,
  AvailableMonitors,
};

// Positions and sizes are physical pixels, as the page measures them.
struct WindowRequest {
  std::string label;
  WindowOp op = WindowOp::IsVisible;
  bool flag = false;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The folder picker: folders only, one choice.
struct FolderPick {
  std::string title;
  std::optional<std::string> defaultPath;
};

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
};

}  // namespace tolven
