/*
 * Turns shortcut text such as "CommandOrControl+Shift+O" into GTK accelerator syntax, or into an
 * error message with the GTK string left empty. parseAccelerator splits the text on "+",
 * lowercases each part and tries the modifier table first, appending each GTK tag once in the
 * order seen. Any other part must be the last one, and keyName turns it into the key. The result
 * must hold Control, Alt or Super unless its key is F1 to F24.
 */
#include "accelerator.h"

#include <array>
#include <utility>

#include "text.h"

namespace tolven {
namespace {

// Several spellings share one tag, and a tag already present is not added again, so
// "Ctrl+Control+O" gives "<Control>O".
constexpr auto kModifiers = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"commandorcontrol", "<Control>"},
    {"cmdorctrl", "<Control>"},
    {"commandorctrl", "<Control>"},
    {"control", "<Control>"},
    {"ctrl", "<Control>"},
    {"shift", "<Shift>"},
    {"alt", "<Alt>"},
    {"option", "<Alt>"},
    {"command", "<Super>"},
    {"cmd", "<Super>"},
    {"super", "<Super>"},
    {"meta", "<Super>"},
});

constexpr auto kNamedKeys = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"space", "space"},    {"tab", "Tab"},         {"escape", "Escape"},   {"esc", "Escape"},
    {"enter", "Return"},   {"return", "Return"},   {"backspace", "BackSpace"}, {"delete", "Delete"},
    {"insert", "Insert"},  {"home", "Home"},       {"end", "End"},         {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"}, {"up", "Up"},       {"down", "Down"},       {"left", "Left"},
    {"right", "Right"},    {"plus", "plus"},
});

std::optional<std::string> keyName(const std::string& lower) {
  if (lower.size() == 1 && ((lower[0] >= 'a' && lower[0] <= 'z') || (lower[0] >= '0' && lower[0] <= '9'))) {
    return std::string(1, static_cast<char>(lower[0] >= 'a' ? lower[0] - 'a' + 'A' : lower[0]));
  }
  // Every two- or three-character part starting with "f" ends here: "f12" gives "F12", while "f0",
  // "f25" and "fx" give nothing. A lone "f" was already taken as a letter above.
  if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < lower.size(); ++i) {
      if (lower[i] < '0' || lower[i] > '9') return std::nullopt;
      n = n * 10 + (lower[i] - '0');
    }
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  for (const auto& [name, gtk] : kNamedKeys) {
    if (lower == name) return std::string(gtk);
  }
  return std::nullopt;
}

}  // namespace

Accelerator parseAccelerator(std::string_view text) {
  const auto invalid = [&](const std::string& why) {
    return Accelerator{"", "invalid shortcut `" + std::string(text) + "`: " + why};
  };
  std::string modifiers;
  std::optional<std::string> key;
  std::size_t start = 0;
  // The <= lets a trailing "+" produce one more, empty part, so "Ctrl+" is refused as an empty
  // part.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    // "Shift++" ends in the plus key itself.
    if (plus == start && plus + 1 == text.size() && start > 0) plus = std::string_view::npos;
    const std::string_view part = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
    if (part.empty()) return invalid("an empty part");
    if (key) return invalid("the key must come last");
    // The lone "+" kept by the step above is looked up as "plus", so "Ctrl++" gives
    // "<Control>plus".
    const std::string lower = asciiLower(part == "+" ? std::string_view("plus") : part);
    bool isModifier = false;
    for (const auto& [name, gtk] : kModifiers) {
      if (lower == name) {
        if (modifiers.find(gtk) == std::string::npos) modifiers += gtk;
        isModifier = true;
      }
    }
    if (!isModifier) {
      key = keyName(lower);
      if (!key) return invalid("unknown key `" + std::string(part) + "`");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key) return invalid("no key");
  // A global shortcut is grabbed system-wide: a bare key, or one with Shift alone, would
  // take that key (or its capital) from every other program while Tolven runs. Function
  // keys type nothing, so they may stand alone.
  const bool functionKey = key->size() >= 2 && (*key)[0] == 'F' && (*key)[1] >= '1' && (*key)[1] <= '9';
  const bool holdsModifier = modifiers.find("<Control>") != std::string::npos ||
                             modifiers.find("<Alt>") != std::string::npos || modifiers.find("<Super>") != std::string::npos;
  if (!functionKey && !holdsModifier) {
    return invalid("a global shortcut needs Control, Alt or Super (CommandOrControl) with its key; only F1 to F24 may stand alone");
  }
  return Accelerator{modifiers + *key, ""};
}

}  // namespace tolven
