#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "commands.h"

// Desktop notifications: the page asks, the platform's `Notifier` shows them through the
// desktop's notification service, and a click on one comes back to the main window's page
// as the host event "notify:open" with the `key` it was shown with.
//
//   notify_show {key, title, body} -> {id}   (the service's id for the notification)
namespace tolven {

inline constexpr std::size_t kMaxNotifyTitle = 120;
inline constexpr std::size_t kMaxNotifyBody = 400;
inline constexpr std::size_t kMaxNotifyKey = 200;

// What a notification says, made safe to show: valid UTF-8, no control characters (a
// line break in the body stays), at most `limit` characters with "…" where it was cut.
std::string notificationText(std::string_view text, std::size_t limit, bool keepLineBreaks);

// The body for a service that reads markup in bodies: "&", "<", ">", quotes as entities,
// so a name such as "<b>Kael</b>" is shown as written and never as markup.
std::string escapeMarkup(std::string_view text);

struct Notification {
  std::string key;
  std::string title;  // plain text, cleaned
  std::string body;   // plain text, cleaned; the platform escapes it when the service reads markup
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void show(const Notification& notification, const Respond& respond) = 0;
};

// Set once by the platform at start; until then notify_show answers that there is none.
void setNotifier(Notifier* notifier);

// The command's two halves for the command table (companion_commands.h).
std::optional<std::string> checkNotifyShow(std::string_view command, const nlohmann::ordered_json& args);
void runNotifyShow(std::string_view command, const nlohmann::ordered_json& args, CommandContext& context,
                   const Respond& respond);

}  // namespace tolven
