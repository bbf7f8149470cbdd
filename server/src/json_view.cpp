/*
 * Parses JSON text into a JsonValue tree in one recursive-descent pass, and gives up by throwing
 * Decline at anything it might read differently from nlohmann; JsonView::parse turns that into
 * nullopt. JsonParser walks the text with one index, filling each value in place. Objects and
 * arrays recurse through value with a depth count. Strings come back as views into the text or,
 * when they held escapes, into a string appended to the document's decoded deque. The get
 * specialisations and find then read the finished tree.
 */
#include "src/json_view.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace presence {

// Walks the members from the back, so for {"a":1,"a":2} the pointer goes to 2; nullptr when the
// name is absent or the value is not an object, whose members_ is then empty.
const JsonValue* JsonValue::find(std::string_view name) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it)
    if (it->first == name) return &it->second;
  return nullptr;
}

template <>
std::string JsonValue::get<std::string>() const {
  if (kind_ != Kind::String) throw std::logic_error("not a string");
  return std::string(text_);
}

template <>
bool JsonValue::get<bool>() const {
  if (kind_ != Kind::Boolean) throw std::logic_error("not a boolean");
  return boolean_;
}

template <>
double JsonValue::get<double>() const {
  switch (kind_) {
    case Kind::Integer: return static_cast<double>(integer_);
    case Kind::Unsigned: return static_cast<double>(unsigned_);
    case Kind::Float: return float_;
    // A boolean reads as 1 or 0 here and in get<std::int64_t>.
    case Kind::Boolean: return boolean_ ? 1 : 0;
    default: throw std::logic_error("not a number");
  }
}

template <>
std::int64_t JsonValue::get<std::int64_t>() const {
  switch (kind_) {
    case Kind::Integer: return integer_;
    case Kind::Unsigned: return static_cast<std::int64_t>(unsigned_);
    // A fraction is cut toward zero, so 2.9 gives 2 and -2.9 gives -2.
    case Kind::Float: return static_cast<std::int64_t>(float_);
    case Kind::Boolean: return boolean_ ? 1 : 0;
    default: throw std::logic_error("not a number");
  }
}

template <>
int JsonValue::get<int>() const {
  // Goes through the 64-bit conversion, so it accepts the same kinds and throws the same error.
  return static_cast<int>(get<std::int64_t>());
}

namespace {

// Gives up (throws Decline) wherever nlohmann might read the text otherwise.
struct Decline {};

}  // namespace

// Holds the text, the read position i_ and a reference to the document's deque of decoded strings;
// one instance reads one document.
class JsonParser {
 public:
  JsonParser(std::string_view s, std::deque<std::string>& decoded) : s_(s), decoded_(decoded) {}

  // After the value only whitespace may follow; "1 2" or "{} x" is declined because i_ stops short
  // of the end.
  void document(JsonValue& root) {
    value(root, 0);
    space();
    if (i_ != s_.size()) throw Decline{};
  }

  void value(JsonValue& v, int depth) {
    // Nesting deeper than 64 levels is declined, bounding the recursion; the root is depth 0.
    if (depth > 64) throw Decline{};
    space();
    // Empty or all-whitespace input ends here.
    if (i_ >= s_.size()) throw Decline{};
    switch (s_[i_]) {
      case '{': {
        ++i_;
        v.kind_ = JsonValue::Kind::Object;
        space();
        if (accept('}')) return;
        // Room for a whole record (a ping has 20 members): growing by moves
        // was a noticeable part of reading a batch.
        v.members_.reserve(24);
        for (;;) {
          space();
          if (!accept('"')) throw Decline{};
          auto key = string();
          space();
          if (!accept(':')) throw Decline{};
          // The member is appended before its value is read, and the recursive call writes only
          // into that member's own vectors, so the reference from back() stays valid while it
          // fills.
          v.members_.emplace_back(key, JsonValue{});
          value(v.members_.back().second, depth + 1);
          space();
          if (accept(',')) continue;
          if (accept('}')) return;
          throw Decline{};
        }
      }
      case '[': {
        ++i_;
        v.kind_ = JsonValue::Kind::Array;
        space();
        if (accept(']')) return;
        for (;;) {
          // As with members, the element exists before it is filled and the recursion never
          // touches items_ of this array.
          v.items_.emplace_back();
          value(v.items_.back(), depth + 1);
          space();
          if (accept(',')) continue;
          if (accept(']')) return;
          throw Decline{};
        }
      }
      case '"':
        ++i_;
        v.kind_ = JsonValue::Kind::String;
        v.text_ = string();
        return;
      case 't':
        literal("true");
        v.kind_ = JsonValue::Kind::Boolean;
        v.boolean_ = true;
        return;
      case 'f':
        // boolean_ is left at its default false; every value reaching here was freshly
        // default-constructed.
        literal("false");
        v.kind_ = JsonValue::Kind::Boolean;
        return;
      case 'n':
        // kind_ stays Null from construction.
        literal("null");
        return;
      default:
        // Anything else, a stray letter included, is declined by number when no digit follows.
        number(v);
    }
  }

 private:
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool accept(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void literal(std::string_view word) {
    // substr clamps at the end of the text, so a cut-off "tru" compares short and is declined.
    if (s_.substr(i_, word.size()) != word) throw Decline{};
    i_ += word.size();
  }
  bool digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
  void digits() {
    if (!digit()) throw Decline{};
    while (digit()) ++i_;
  }

  // JSON's number grammar exactly; an integer as nlohmann keeps it (signed
  // when negative, else unsigned), a fraction or exponent as a double.
  void number(JsonValue& v) {
    const std::size_t start = i_;
    const bool negative = accept('-');
    // A leading zero must stand alone: "0" and "0.5" pass, "01" and "-01" are declined.
    if (accept('0')) {
      if (digit()) throw Decline{};
    } else {
      digits();
    }
    bool isFloat = false;
    if (accept('.')) {
      isFloat = true;
      digits();
    }
    if (accept('e') || accept('E')) {
      isFloat = true;
      // An exponent takes at most one sign: "1e5", "1e+5" and "1e-5" all pass.
      if (!accept('+')) accept('-');
      digits();
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    std::from_chars_result r{};
    if (isFloat) {
      v.kind_ = JsonValue::Kind::Float;
      r = std::from_chars(first, last, v.float_);
      // Out of a double's range nlohmann refuses or rounds to zero: its call.
      if (r.ec == std::errc() && !std::isfinite(v.float_)) throw Decline{};
    } else if (negative) {
      v.kind_ = JsonValue::Kind::Integer;
      r = std::from_chars(first, last, v.integer_);
    } else {
      v.kind_ = JsonValue::Kind::Unsigned;
      // Non-negative integers go unsigned and negative ones signed: "5" is Unsigned, "-5" Integer,
      // and "-0" an Integer 0.
      r = std::from_chars(first, last, v.unsigned_);
    }
    // An integer too big for 64 bits nlohmann keeps as a double: its call.
    if (r.ec != std::errc() || r.ptr != last) throw Decline{};
  }

  // After the opening quote. A view into the text unless it had escapes.
  std::string_view string() {
    // run marks where the plain text not yet copied begins; out stays null until the first
    // backslash.
    const std::size_t start = i_;
    std::string* out = nullptr;
    std::size_t run = i_;
    for (;;) {
      if (i_ >= s_.size()) throw Decline{};
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        if (!out) {
          auto view = s_.substr(start, i_ - start);
          ++i_;
          return view;
        }
        // Tracing "a\nb": at the backslash "a" is copied, the escape adds a newline, run moves
        // past it, and here "b" is appended before the decoded string is returned.
        out->append(s_.substr(run, i_ - run));
        ++i_;
        return *out;
      }
      // Raw control characters must be escaped in JSON, so one here is declined.
      if (c < 0x20) throw Decline{};
      if (c == '\\') {
        // decoded_ is a deque, so appending later strings leaves earlier ones, and the views into
        // them, in place.
        if (!out) out = &decoded_.emplace_back();
        out->append(s_.substr(run, i_ - run));
        if (++i_ >= s_.size()) throw Decline{};
        switch (s_[i_++]) {
          case '"': *out += '"'; break;
          case '\\': *out += '\\'; break;
          case '/': *out += '/'; break;
          case 'b': *out += '\b'; break;
          case 'f': *out += '\f'; break;
          case 'n': *out += '\n'; break;
          case 'r': *out += '\r'; break;
          case 't': *out += '\t'; break;
          default: throw Decline{};  // \u and anything else
        }
        run = i_;
        continue;
      }
      if (c < 0x80) {
        ++i_;
        continue;
      }
      // A byte of 0x80 or above starts a multi-byte sequence, which utf8 checks and steps over.
      utf8(c);
    }
  }

  // One multi-byte UTF-8 sequence, well formed as RFC 3629 has it (no
  // overlong forms, no surrogates, nothing past U+10FFFF).
  void utf8(unsigned char lead) {
    // lo and hi bound only the first continuation byte; the loop resets them to 0x80–0xBF after
    // it.
    unsigned char lo = 0x80, hi = 0xBF;
    int more = 0;
    // Lead 0xE0 needs a second byte from 0xA0, ruling out overlong forms; 0xED stops at 0x9F,
    // ruling out surrogates; 0xF4 stops at 0x8F, capping at U+10FFFF. 0xC0, 0xC1 and 0xF5 up are
    // declined.
    if (lead >= 0xC2 && lead <= 0xDF) more = 1;
    else if (lead == 0xE0) more = 2, lo = 0xA0;
    else if (lead == 0xED) more = 2, hi = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) more = 2;
    else if (lead == 0xF0) more = 3, lo = 0x90;
    else if (lead == 0xF4) more = 3, hi = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) more = 3;
    else throw Decline{};
    ++i_;
    for (int k = 0; k < more; ++k, ++i_, lo = 0x80, hi = 0xBF) {
      if (i_ >= s_.size()) throw Decline{};
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c < lo || c > hi) throw Decline{};
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::deque<std::string>& decoded_;
};

std::optional<JsonView> JsonView::parse(std::string_view text) {
  JsonView doc;
  try {
    // The deque sits behind a unique_ptr, so its address survives when doc is returned by value
    // and the views into it stay valid.
    JsonParser(text, *doc.decoded_).document(doc.root_);
  } catch (const Decline&) {
    // Only Decline becomes nullopt; any other exception leaves parse.
    return std::nullopt;
  }
  return doc;
}

}  // namespace presence
