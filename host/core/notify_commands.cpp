/*
 * Implements the notify_show command. Its check half validates key, title and body; its run half
 * cleans title and body and hands them to the Notifier stored by setNotifier, which answers
 * through the given Respond. notificationText runs lossyUtf8 first, so its byte walk can trust
 * every lead byte.
 */
#include "notify_commands.h"

#include "text.h"

namespace tolven {
namespace {

using json = nlohmann::ordered_json;

// Null until setNotifier runs; while it is, runNotifyShow answers with a failure.
Notifier* notifier = nullptr;

// The length of the UTF-8 sequence that starts with `lead` (the text is valid by now).
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::optional<std::string> checkNotifyShow(std::string_view command, const json& args) {
  ArgReader read(command, args);
  const auto key = read.text("key");
  read.text("title");
  read.text("body");
  // The length is judged only when all three reads succeeded, since `key` is dereferenced; an
  // empty key or one over kMaxNotifyKey bytes is refused.
  if (!read.failed() && (key->empty() || key->size() > kMaxNotifyKey)) {
    read.refuse("a notification's key is 1 to " + std::to_string(kMaxNotifyKey) + " bytes long");
  }
  if (read.failed()) return read.error();
  return std::nullopt;
}

void runNotifyShow(std::string_view, const json& args, CommandContext&, const Respond& respond) {
  if (notifier == nullptr) {
    respond(CommandResult::failure("desktop notifications are not available"));
    return;
  }
  Notification n;
  n.key = args["key"].get<std::string>();
  // The key goes on as sent, bounded only by the check; title and body are cleaned, and only the
  // body keeps its line breaks.
  n.title = notificationText(args["title"].get_ref<const std::string&>(), kMaxNotifyTitle, false);
  n.body = notificationText(args["body"].get_ref<const std::string&>(), kMaxNotifyBody, true);
  notifier->show(n, respond);
}


std::string notificationText(std::string_view text, std::size_t limit, bool keepLineBreaks) {
  const std::string valid = lossyUtf8(text);
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    const std::size_t len = sequenceLength(lead);
    // C0 controls, DEL and the C1 controls (U+0080..U+009F, "\xC2\x80".."\xC2\x9F").
    const bool control = lead < 0x20 || lead == 0x7F ||
                         (lead == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0);
    std::string_view piece(valid.data() + i, len);
    i += len;
    // A tab or carriage return (and a newline in a title) becomes a space, so "a\r\nb" in a body
    // reads "a \nb"; other controls are dropped and never counted.
    if (control) {
      if (lead == '\n' && keepLineBreaks) piece = "\n";
      else if (lead == '\t' || lead == '\n' || lead == '\r') piece = " ";
      else continue;
    }
    // The cut happens only when another character remains: with limit 3, "abcd" gives "abc…" while
    // "abc" stays as it is.
    if (chars == limit) {
      out += "\xE2\x80\xA6";
      break;
    }
    out += piece;
    ++chars;
  }
  return out;
}

std::string escapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

void setNotifier(Notifier* n) { notifier = n; }

}  // namespace tolven
