/*
 * Tests the notification path. notificationText cleans text to plain text with a length limit
 * counted in characters. escapeMarkup escapes text for bodies that are read as markup. The
 * notify_show command checks its arguments before handing cleaned text to whatever Notifier
 * setNotifier installed. RecordingNotifier stands in for the desktop: it keeps each Notification
 * and answers with a fixed id.
 */
#include <gtest/gtest.h>

#include "core/commands.h"
#include "core/notify_commands.h"
#include "recording_host.h"

namespace tolven {
namespace {

// The invalid UTF-8 literal is split after its escape because the letters a and e would otherwise
// be read as more hex digits.
TEST(NotificationText, IsCleanPlainTextOfBoundedLength) {
  struct Case {
    const char* what;
    std::string in;
    std::size_t limit;
    bool lines;
    std::string want;
  };
  // The limit counts code points, not bytes: two two-byte characters fit a limit of 2, and a
  // four-byte character counts once. Text past the limit is cut and gets the same three-byte
  // suffix. Controls stripped from the end do not count toward the limit.
  const Case cases[] = {
      {"plain", "Kael Varn is online", 120, false, "Kael Varn is online"},
      {"markup stays text here", "<b>Kael</b> & co", 120, false, "<b>Kael</b> & co"},
      {"controls go, tabs become spaces", std::string("a\x01\x1b[31mb\tc\x7f", 11), 120, false, "a[31mb c"},
      {"a C1 control goes", "x\xC2\x85y", 120, false, "xy"},
      {"line breaks kept in a body", "On\nNar Shaddaa\r", 120, true, "On\nNar Shaddaa "},
      {"line breaks flattened in a title", "a\nb", 120, false, "a b"},
      {"invalid UTF-8 replaced", "K\xFF" "ael", 120, false, "K\xEF\xBF\xBD" "ael"},
      {"cut at a character, not a byte", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, false, "\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
      {"exactly the limit is not cut", "abc", 3, false, "abc"},
      {"trailing controls do not count as more", "abc\x01", 3, false, "abc"},
      {"astral characters count once", "\xF0\x9F\x98\x80x", 1, false, "\xF0\x9F\x98\x80\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(notificationText(c.in, c.limit, c.lines), c.want) << c.what;
}

// Every markup character is escaped, the ampersand included, so an existing entity is escaped
// again and shows as typed.
TEST(NotificationText, EscapesEveryMarkupCharacterForBodiesThatReadMarkup) {
  EXPECT_EQ(escapeMarkup("<a href=\"x\">Kael's</a> & <img src=x>"),
            "&lt;a href=&quot;x&quot;&gt;Kael&apos;s&lt;/a&gt; &amp; &lt;img src=x&gt;");
  EXPECT_EQ(escapeMarkup("&amp;"), "&amp;amp;") << "an entity in a name is shown as typed";
}

// Answers each show synchronously with id 7 through respond; the run helper below depends on that.
class RecordingNotifier : public Notifier {
 public:
  void show(const Notification& n, const Respond& respond) override {
    shown.push_back(n);
    respond(CommandResult::json(nlohmann::ordered_json{{"id", 7}}));
  }
  std::vector<Notification> shown;
};

TEST(NotifyShow, ChecksItsArgumentsAndHandsOverCleanText) {
  testing::RecordingHost host;
  CommandContext context{host, "main"};
  std::optional<CommandResult> answer;
  // Clears the answer, runs the command and dereferences the result, so each command must answer
  // before runCommand returns.
  const auto run = [&](const nlohmann::ordered_json& args) {
    answer.reset();
    runCommand("notify_show", args, context, [&](CommandResult r) { answer = std::move(r); });
    return *answer;
  };
  // With no notifier installed the command fails with an error rather than doing nothing.
  setNotifier(nullptr);
  EXPECT_EQ(run({{"key", "he4000:1"}, {"title", "t"}, {"body", "b"}}).error(), "desktop notifications are not available");

  RecordingNotifier notifier;
  setNotifier(&notifier);
  // A missing body, an empty key and a key one character over kMaxNotifyKey are each refused, and
  // none reaches the notifier.
  EXPECT_FALSE(run({{"key", "he4000:1"}, {"title", "t"}}).ok());
  EXPECT_FALSE(run({{"key", ""}, {"title", "t"}, {"body", "b"}}).ok());
  EXPECT_FALSE(run({{"key", std::string(kMaxNotifyKey + 1, 'k')}, {"title", "t"}, {"body", "b"}}).ok());
  EXPECT_TRUE(notifier.shown.empty());

  // The title loses the escape byte and its line break becomes a space. The 1000-character body is
  // cut to kMaxNotifyBody characters plus the suffix.
  const auto ok = run({{"key", "he4000:1"}, {"title", "K\x1b" "ael\nis online"}, {"body", std::string(1000, 'x')}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].title, "Kael is online");
  EXPECT_EQ(notifier.shown[0].body, std::string(kMaxNotifyBody, 'x') + "\xE2\x80\xA6");
  // Uninstalls the local notifier before it goes out of scope, so no later test sees a pointer to
  // it.
  setNotifier(nullptr);
}

}  // namespace
}  // namespace tolven
