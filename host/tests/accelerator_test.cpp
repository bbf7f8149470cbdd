/*
 * Tests how parseAccelerator turns shortcut texts into GTK accelerator strings, and how it refuses
 * texts it cannot use. Usable texts are compared by their gtk field alone. Refused texts must
 * leave gtk empty and give an error that quotes the whole text in backticks and then states a
 * reason. A third group of cases covers keys that cannot be global shortcuts unless a real
 * modifier comes with them.
 */
#include "core/accelerator.h"

#include <gtest/gtest.h>

namespace tolven {
namespace {

// The spellings CommandOrControl, cmdorctrl, Ctrl and Control all give <Control>, and Command
// gives <Super>. Repeating a modifier, as in Ctrl+Control, yields a single <Control>. A lowercase
// letter is uppercased, "Plus" and a trailing "++" both become "plus", and named keys take their
// GTK names, such as PageDown becoming Page_Down.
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
      {"Alt+Shift+PageDown", "<Alt><Shift>Page_Down"},
      {"Control+Plus", "<Control>plus"},
      {"Control++", "<Control>plus"},
      {"Alt+7", "<Alt>7"},
      {"F9", "F9"},
      {"Shift+F24", "<Shift>F24"},
  };
  for (const auto& c : cases) {
    const Accelerator a = parseAccelerator(c.text);
    // The parser's error is printed on a mismatch so that the output shows why the text was not
    // accepted.
    EXPECT_EQ(a.gtk, c.gtk) << c.text << ": " << a.error;
  }
}

// An empty text and a trailing "+" both count as an empty part, and modifiers with no key give "no
// key". A key placed before a modifier is refused as out of order. F25 and a two-letter word are
// both unknown keys.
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

// A global shortcut grabs its key from every program: a bare key, or one with Shift
// alone, would stop the user typing that letter anywhere while Tolven runs.
TEST(Accelerator, KeysThatTypeSomethingNeedARealModifier) {
  // Plain keys, Shift on its own (even when doubled) and navigation keys are all refused. Since
  // "F9" parses in the first test, F1 to F24 are the only keys accepted with no modifier.
  const std::string_view refused[] = {"A", "a", "7", "Return", "Space", "Escape", "Tab", "Plus",
                                      "Shift+A", "Shift+Return", "Shift+Shift+Space", "Shift+PageDown", "Left"};
  for (const auto text : refused) {
    const Accelerator a = parseAccelerator(text);
    EXPECT_EQ(a.gtk, "") << text;
    EXPECT_EQ(a.error, "invalid shortcut `" + std::string(text) +
                           "`: a global shortcut needs Control, Alt or Super (CommandOrControl) with its key; "
                           "only F1 to F24 may stand alone")
        << text;
  }
}

}  // namespace
}  // namespace tolven
