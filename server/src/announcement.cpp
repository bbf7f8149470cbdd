/*
 * Writes and reads the presence announcement: a JSON object with seq, installId and a changes
 * array of positional arrays. writeAnnouncement writes a leave as two texts, key and server, and
 * any other change as 21 values in a fixed order. readChange reads that order back and tells a
 * leave by a closing bracket after the second text. Reader is a cursor over the text that skips
 * white space before tokens and throws runtime_error with the byte offset on any mismatch, so
 * readAnnouncement either returns a complete Announcement or throws.
 */
#include "src/announcement.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "src/json_writer.hpp"

namespace presence {

std::string writeAnnouncement(std::int64_t seq, const std::vector<LiveChange>& changes, const std::string& installId) {
  JsonWriter w;
  // Reserves a guess of 400 bytes per change plus 64 for the envelope; it sizes the buffer only
  // and limits nothing.
  w.out.reserve(changes.size() * 400 + 64);
  w.beginObject().field("seq", seq).field("installId", installId).key("changes").beginArray();
  for (const auto& f : changes) {
    const auto& c = f.character;
    // A leave carries only key and server; the reader knows it by the array ending after two
    // elements.
    if (f.leave) {
      w.beginArray().value(c.key).value(c.server).endArray();
      continue;
    }
    w.beginArray().value(c.key).value(c.characterId).value(c.name).value(c.server);
    w.value(c.cls).value(c.disc).value(c.faction).value(c.areaId).value(c.areaName);
    w.value(c.status).value(c.lfrp).value(c.instance).value(c.lastActive).value(c.x).value(c.y).value(c.h);
    // The final element is f.leave, always false on this path, and readChange stores it as read.
    w.value(c.installId).value(c.ownerSeen).value(c.listed).value(c.liveSeq).value(f.leave).endArray();
  }
  w.endArray().endObject();
  return std::move(w.out);
}

namespace {

// Reads JSON text of a known shape: the caller says what comes next.
class Reader {
 public:
  // Holds a view, so the payload text must outlive the Reader.
  explicit Reader(std::string_view s) : s_(s) {}

  void expect(char c) {
    if (next() != c) fail(std::string("expected '") + c + "'");
    ++i_;
  }
  // Consumes c when it comes next.
  bool accept(char c) {
    if (next() != c) return false;
    ++i_;
    return true;
  }
  // next gives '\0' at the end of input, so only white space may follow the parsed value.
  void end() {
    if (next() != '\0') fail("text after the end");
  }

  // Decides on the first character alone; an n that does not begin null throws rather than
  // returning false.
  bool null() {
    if (next() != 'n') return false;
    literal("null");
    return true;
  }
  // Any value not starting with t must be the literal false, or it throws.
  bool boolean() {
    const bool value = next() == 't';
    literal(value ? "true" : "false");
    return value;
  }
  std::int64_t integer() {
    next();
    std::int64_t v = 0;
    // from_chars takes a leading minus but not a plus, and reports a value beyond 64 bits as out
    // of range, which fails here.
    auto r = std::from_chars(s_.data() + i_, s_.data() + s_.size(), v);
    if (r.ec != std::errc() || r.ptr == s_.data() + i_) fail("expected an integer");
    i_ = static_cast<std::size_t>(r.ptr - s_.data());
    return v;
  }
  double real() {
    next();
    double v = 0;
    auto r = std::from_chars(s_.data() + i_, s_.data() + s_.size(), v);
    if (r.ec != std::errc() || r.ptr == s_.data() + i_) fail("expected a number");
    i_ = static_cast<std::size_t>(r.ptr - s_.data());
    return v;
  }
  // Copies each run between escapes in one append, then handles the quote or backslash that
  // stopped the run.
  std::string text() {
    expect('"');
    std::string out;
    for (;;) {
      auto run = i_;
      while (run < s_.size() && s_[run] != '"' && s_[run] != '\\') ++run;
      out.append(s_.substr(i_, run - i_));
      i_ = run;
      if (i_ >= s_.size()) fail("unterminated text");
      // Consumes the stopping character: a quote ends the text, a backslash starts an escape.
      if (s_[i_++] == '"') return out;
      if (i_ >= s_.size()) fail("unterminated escape");
      switch (char e = s_[i_++]) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': codePoint(out); break;
        default: fail("bad escape");
      }
    }
  }
  // A null reads as nullopt, anything else must be a text or real.
  std::optional<std::string> optText() { return null() ? std::nullopt : std::optional(text()); }
  std::optional<double> optReal() { return null() ? std::nullopt : std::optional(real()); }

  [[noreturn]] void fail(const std::string& what) const {
    // The offset is where reading stopped, which points at the offending token.
    throw std::runtime_error("announcement: " + what + " at byte " + std::to_string(i_));
  }

 private:
  // The next character after white space, '\0' at the end.
  char next() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  void literal(std::string_view word) {
    // substr clamps at the end, so a truncated literal mismatches instead of reading past the
    // text.
    if (s_.substr(i_, word.size()) != word) fail("expected " + std::string(word));
    i_ += word.size();
  }
  unsigned hex4() {
    if (i_ + 4 > s_.size()) fail("short \\u escape");
    unsigned v = 0;
    // All four characters must be hex digits, in either case; a shorter run of digits fails on the
    // pointer check.
    auto r = std::from_chars(s_.data() + i_, s_.data() + i_ + 4, v, 16);
    if (r.ec != std::errc() || r.ptr != s_.data() + i_ + 4) fail("bad \\u escape");
    i_ += 4;
    return v;
  }
  // After "\u": one code point (a surrogate pair is one), as UTF-8.
  void codePoint(std::string& out) {
    unsigned cp = hex4();
    if (cp >= 0xD800 && cp < 0xDC00) {
      if (s_.substr(i_, 2) != "\\u") fail("lone surrogate");
      i_ += 2;
      unsigned low = hex4();
      if (low < 0xDC00 || low >= 0xE000) fail("lone surrogate");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp < 0xE000) {
      fail("lone surrogate");
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Reads the fields in exactly the order writeAnnouncement writes them; any reordering on one side
// breaks the other.
LiveChange readChange(Reader& r) {
  LiveChange change;
  Character& c = change.character;
  r.expect('[');
  c.key = r.text();
  r.expect(',');
  auto second = r.text();
  // A bracket after two texts marks a leave, and the second text is then the server rather than
  // the character id.
  if (r.accept(']')) {
    c.server = std::move(second);
    change.leave = true;
    return change;
  }
  c.characterId = std::move(second);
  r.expect(',');
  c.name = r.text();
  r.expect(',');
  c.server = r.text();
  // The five optional texts are read through pointers in writer order, each null or a text.
  for (auto* field : {&c.cls, &c.disc, &c.faction, &c.areaId, &c.areaName}) {
    r.expect(',');
    *field = r.optText();
  }
  r.expect(',');
  c.status = r.text();
  r.expect(',');
  c.lfrp = r.boolean();
  r.expect(',');
  if (!r.null()) {
    auto instance = r.integer();
    // The 64-bit value must fit in int before narrowing, so an out-of-range instance throws rather
    // than wrapping.
    if (instance < INT32_MIN || instance > INT32_MAX) r.fail("instance out of range");
    c.instance = static_cast<int>(instance);
  }
  r.expect(',');
  c.lastActive = r.integer();
  for (auto* field : {&c.x, &c.y, &c.h}) {
    r.expect(',');
    *field = r.optReal();
  }
  r.expect(',');
  c.installId = r.text();
  r.expect(',');
  c.ownerSeen = r.integer();
  r.expect(',');
  c.listed = r.boolean();
  r.expect(',');
  c.liveSeq = r.integer();
  r.expect(',');
  change.leave = r.boolean();
  r.expect(']');
  return change;
}

}  // namespace

// Members may come in any order but each at most once. A repeat or unknown key throws, and all
// three are required, so even {} fails with missing member.
Announcement readAnnouncement(std::string_view payload) {
  Reader r(payload);
  Announcement a;
  bool seq = false, install = false, changes = false;
  r.expect('{');
  if (!r.accept('}')) {
    do {
      auto key = r.text();
      r.expect(':');
      if (key == "seq" && !seq) {
        a.seq = r.integer();
        seq = true;
      } else if (key == "installId" && !install) {
        a.installId = r.text();
        install = true;
      } else if (key == "changes" && !changes) {
        r.expect('[');
        if (!r.accept(']')) {
          // Reads changes until no comma follows, then requires the closing bracket, so a trailing
          // comma throws.
          do a.changes.push_back(readChange(r));
          while (r.accept(','));
          r.expect(']');
        }
        changes = true;
      } else {
        r.fail("unexpected member \"" + key + "\"");
      }
    } while (r.accept(','));
    r.expect('}');
  }
  // Checked before the missing-member test, so trailing text is reported first.
  r.end();
  if (!seq || !install || !changes) r.fail("missing member");
  return a;
}

}  // namespace presence
