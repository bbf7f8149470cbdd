/*
 * Turns the page's accelerator text into RegisterHotKey terms and keeps the registered global
 * shortcuts. toHotKey reads the parser's GTK-style form, OR-ing in the flag of each leading <...>
 * modifier token and mapping the remaining key name to a virtual-key code. GlobalHotKeys::add
 * registers a new accelerator under a fresh id, or hands an already registered one to a new owner.
 * handle turns WM_HOTKEY into a Pressed delivery and starts a 30 ms timer. The timer polls each
 * held key, delivers Released once that key is up, and stops when no key is held.
 */
#include "hotkeys.h"

#include <array>
#include <string_view>
#include <utility>

#include "core/accelerator.h"

namespace tolven::win {
namespace {

constexpr auto kModifiers = std::to_array<std::pair<std::string_view, UINT>>({
    {"<Control>", MOD_CONTROL}, {"<Shift>", MOD_SHIFT}, {"<Alt>", MOD_ALT}, {"<Super>", MOD_WIN}});

constexpr auto kNamedKeys = std::to_array<std::pair<std::string_view, UINT>>({
    {"space", VK_SPACE},   {"Tab", VK_TAB},       {"Escape", VK_ESCAPE},  {"Return", VK_RETURN},
    {"BackSpace", VK_BACK}, {"Delete", VK_DELETE}, {"Insert", VK_INSERT}, {"Home", VK_HOME},
    {"End", VK_END},       {"Page_Up", VK_PRIOR}, {"Page_Down", VK_NEXT}, {"Up", VK_UP},
    {"Down", VK_DOWN},     {"Left", VK_LEFT},     {"Right", VK_RIGHT},    {"plus", VK_OEM_PLUS},
});

// A single capital letter or digit maps to its own character code. 'F' followed by a number n
// gives VK_F1 + n - 1, so "F5" yields VK_F5. Other names are looked up in kNamedKeys, and anything
// else is no key.
std::optional<UINT> virtualKey(std::string_view key) {
  if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9'))) {
    return static_cast<UINT>(key[0]);  // the letter and digit keys' codes are their characters
  }
  if (key.size() >= 2 && key[0] == 'F') {
    const int n = std::stoi(std::string(key.substr(1)));
    return static_cast<UINT>(VK_F1 + n - 1);
  }
  for (const auto& [name, code] : kNamedKeys) {
    if (key == name) return code;
  }
  return std::nullopt;
}

// The high bit of GetAsyncKeyState's result is set while the key is physically held.
bool keyIsDown(UINT key) { return (GetAsyncKeyState(static_cast<int>(key)) & 0x8000) != 0; }

}  // namespace

std::optional<HotKey> toHotKey(const std::string& accelerator, std::string& error) {
  const Accelerator parsed = parseAccelerator(accelerator);
  if (parsed.gtk.empty()) {
    error = parsed.error;
    return std::nullopt;
  }
  std::string_view rest = parsed.gtk;
  HotKey hotKey;
  // Each leading "<...>" token is matched against kModifiers and then consumed, so
  // "<Control><Shift>O" gives MOD_CONTROL|MOD_SHIFT and the key 'O'.
  while (!rest.empty() && rest.front() == '<') {
    const std::size_t end = rest.find('>');
    const std::string_view token = rest.substr(0, end + 1);
    for (const auto& [name, flag] : kModifiers) {
      if (token == name) hotKey.modifiers |= flag;
    }
    rest.remove_prefix(end + 1);
  }
  const auto key = virtualKey(rest);
  if (!key) {
    error = "invalid shortcut `" + accelerator + "`: no key";
    return std::nullopt;
  }
  hotKey.key = *key;
  return hotKey;
}

CommandResult GlobalHotKeys::add(const std::string& accelerator, const std::string& owner) {
  std::string error;
  const auto hotKey = toHotKey(accelerator, error);
  if (!hotKey) return CommandResult::failure(error);
  // Adding an accelerator that is already registered only changes its owner, with no second
  // RegisterHotKey.
  for (auto& [id, binding] : bindings_) {
    if (binding.accelerator == accelerator) {
      binding.owner = owner;
      return CommandResult::json(nullptr);
    }
  }
  const int id = nextId_++;
  // MOD_NOREPEAT: a held key is one press, as the page expects.
  if (!RegisterHotKey(window_, id, hotKey->modifiers | MOD_NOREPEAT, hotKey->key)) {
    return CommandResult::failure("the shortcut " + accelerator + " is already taken by another program");
  }
  bindings_[id] = Binding{accelerator, owner, *hotKey, false};
  return CommandResult::json(nullptr);
}

CommandResult GlobalHotKeys::remove(const std::string& accelerator) {
  for (auto it = bindings_.begin(); it != bindings_.end(); ++it) {
    if (it->second.accelerator != accelerator) continue;
    UnregisterHotKey(window_, it->first);
    bindings_.erase(it);
    break;
  }
  return CommandResult::json(nullptr);
}

CommandResult GlobalHotKeys::removeAll() {
  for (const auto& [id, binding] : bindings_) UnregisterHotKey(window_, id);
  bindings_.clear();
  return CommandResult::json(nullptr);
}

bool GlobalHotKeys::handle(UINT message, WPARAM wparam) {
  if (message == WM_HOTKEY) {
    const auto it = bindings_.find(static_cast<int>(wparam));
    if (it == bindings_.end()) return false;
    // Further WM_HOTKEY messages while the binding is down send nothing more; the timer reports
    // the release.
    if (!it->second.down) {
      it->second.down = true;
      deliver_(it->second.owner, it->second.accelerator, "Pressed");
      SetTimer(window_, kReleaseTimer, 30, nullptr);
    }
    return true;
  }
  if (message == WM_TIMER && wparam == kReleaseTimer) {
    bool anyDown = false;
    for (auto& [id, binding] : bindings_) {
      if (!binding.down) continue;
      if (keyIsDown(binding.key.key)) {
        anyDown = true;
        continue;
      }
      binding.down = false;
      deliver_(binding.owner, binding.accelerator, "Released");
    }
    // The timer keeps ticking as long as any binding is still held.
    if (!anyDown) KillTimer(window_, kReleaseTimer);
    return true;
  }
  return false;
}

}  // namespace tolven::win
