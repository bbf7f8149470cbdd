#include "core/accelerator.h"

#include <gtest/gtest.h>

namespace tolven {
namespace {

TEST(Accelerator, PageShortcutsBecomeGtkAccelerators) {
  const struct {
    std::string_view text;
    std::string gtk;
  } cases[] = {
      {"CommandOrControl+Shift+O", "<Control><Shift>O"},
      {"CommandOrControl+Shift+L", "<Control><Shift>L"},
      {"cmdorctrl+shift+o", "<Control><Shift>O"},
      {"Ctrl+Control+K", "<Control>K"},
      {"Alt+F4", "<Alt>F4"},
      {"Super+Shift+F12", "<Super><Shift>F12"},
      {"Command+Space", "<Super>space"},
      {"Shift+PageDown", "<Shift>Page_Down"},
      {"Control+Plus", "<Control>plus"},
      {"Control++", "<Control>plus"},
      {"7", "7"},
  };
  for (const auto& c : cases) {
    const Accelerator a = parseAccelerator(c.text);
    EXPECT_EQ(a.gtk, c.gtk) << c.text << ": " << a.error;
  }
}

TEST(Accelerator, UnusableTextsAreRefusedWithTheReason) {
  const struct {
    std::string_view text;
    std::string error;
  } cases[] = {
      {"", "invalid shortcut ``: an empty part"},
      {"Control+Shift", "invalid shortcut `Control+Shift`: no key"},
      {"Control+Shift+", "invalid shortcut `Control+Shift+`: an empty part"},
      {"Control+Hyper+O", "invalid shortcut `Control+Hyper+O`: unknown key `Hyper`"},
      {"O+Control", "invalid shortcut `O+Control`: the key must come last"},
      {"Control+F25", "invalid shortcut `Control+F25`: unknown key `F25`"},
      {"Control+ab", "invalid shortcut `Control+ab`: unknown key `ab`"},
  };
  for (const auto& c : cases) {
    const Accelerator a = parseAccelerator(c.text);
    EXPECT_EQ(a.gtk, "") << c.text;
    EXPECT_EQ(a.error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace tolven
