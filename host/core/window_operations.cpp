/*
 * Holds the fixed table of window operations a page may request by name, pairing each name with
 * its WindowOp, the shape of arguments it expects and whether it only reads state. windowOpTable
 * hands out the whole table and findWindowOp looks up one row by name; both point into the same
 * static array.
 */
#include "window_operations.h"

#include <array>

namespace tolven {
namespace {

// std::to_array deduces the length from the rows, so adding or removing a row needs no size
// change; every read-only row here takes no arguments.
constexpr auto kWindowOps = std::to_array<WindowOpDef>({
    {"show", WindowOp::Show, WindowArgs::None, false},
    {"hide", WindowOp::Hide, WindowArgs::None, false},
    {"unminimize", WindowOp::Unminimize, WindowArgs::None, false},
    {"setFocus", WindowOp::SetFocus, WindowArgs::None, false},
    {"setAlwaysOnTop", WindowOp::SetAlwaysOnTop, WindowArgs::Flag, false},
    {"setIgnoreCursorEvents", WindowOp::SetIgnoreCursorEvents, WindowArgs::Flag, false},
    {"setResizable", WindowOp::SetResizable, WindowArgs::Flag, false},
    {"setPosition", WindowOp::SetPosition, WindowArgs::Point, false},
    {"setSize", WindowOp::SetSize, WindowArgs::Size, false},
    {"startDragging", WindowOp::StartDragging, WindowArgs::None, false},
    {"startResizeDragging", WindowOp::StartResizeDragging, WindowArgs::Edge, false},
    {"isVisible", WindowOp::IsVisible, WindowArgs::None, true},
    {"isFocused", WindowOp::IsFocused, WindowArgs::None, true},
    {"isMinimized", WindowOp::IsMinimized, WindowArgs::None, true},
    {"isMaximized", WindowOp::IsMaximized, WindowArgs::None, true},
    {"isFullscreen", WindowOp::IsFullscreen, WindowArgs::None, true},
    {"isDecorated", WindowOp::IsDecorated, WindowArgs::None, true},
    {"isResizable", WindowOp::IsResizable, WindowArgs::None, true},
    {"isMaximizable", WindowOp::IsMaximizable, WindowArgs::None, true},
    {"isMinimizable", WindowOp::IsMinimizable, WindowArgs::None, true},
    {"isClosable", WindowOp::IsClosable, WindowArgs::None, true},
    {"isAlwaysOnTop", WindowOp::IsAlwaysOnTop, WindowArgs::None, true},
    {"innerPosition", WindowOp::InnerPosition, WindowArgs::None, true},
    {"innerSize", WindowOp::InnerSize, WindowArgs::None, true},
    {"outerPosition", WindowOp::OuterPosition, WindowArgs::None, true},
    {"outerSize", WindowOp::OuterSize, WindowArgs::None, true},
    {"scaleFactor", WindowOp::ScaleFactor, WindowArgs::None, true},
    {"title", WindowOp::Title, WindowArgs::None, true},
    {"theme", WindowOp::Theme, WindowArgs::None, true},
    {"cursorPosition", WindowOp::CursorPosition, WindowArgs::None, true},
    {"currentMonitor", WindowOp::CurrentMonitor, WindowArgs::None, true},
    {"primaryMonitor", WindowOp::PrimaryMonitor, WindowArgs::None, true},
    {"availableMonitors", WindowOp::AvailableMonitors, WindowArgs::None, true},
});

}  // namespace

// The span views static storage, so it stays valid for the whole run.
std::span<const WindowOpDef> windowOpTable() { return kWindowOps; }

// Exact, case-sensitive linear match; the result points into the static table and is nullptr for
// an unknown name, and with a duplicated name the earlier row wins.
const WindowOpDef* findWindowOp(std::string_view name) {
  for (const auto& def : kWindowOps) {
    if (def.name == name) return &def;
  }
  return nullptr;
}

}  // namespace tolven
