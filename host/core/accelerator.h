#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolven {

// A global shortcut as the page writes it ("CommandOrControl+Shift+O": modifiers, then one
// key, joined by "+", case ignored) turned into GTK's accelerator syntax ("<Control><Shift>O").
// On Linux "CommandOrControl" is Control and "Command"/"Super"/"Meta" the Super key.
struct Accelerator {
  std::string gtk;    // for the key grab, such as "<Control><Shift>O"
  std::string error;  // why the text is not a usable shortcut, when `gtk` is empty
};

Accelerator parseAccelerator(std::string_view text);

}  // namespace tolven
