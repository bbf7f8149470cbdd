#pragma once

#include <span>
#include <string_view>

#include "host_services.h"

namespace tolven {

// The arguments a window operation takes.
enum class WindowArgs { None, Flag, Point, Size, Edge };

// The window operations pages may use, each by the name the page sends. Read-only ones
// answer a value and change nothing; the rest change the window and answer null.
struct WindowOpDef {
  std::string_view name;
  WindowOp op;
  WindowArgs args;
  bool readOnly;
};

std::span<const WindowOpDef> windowOpTable();
const WindowOpDef* findWindowOp(std::string_view name);

}  // namespace tolven
