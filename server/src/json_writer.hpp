#pragma once
// Writes JSON text straight into a string. For the hot paths that turn a
// whole batch into one document (announcements to other instances, batch
// parameters for PostgreSQL), where building a DOM first costs more than the
// rest of the work. Strings must be valid UTF-8 (every text here came through
// the JSON parser, which checks that).
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace presence {

class JsonWriter {
 public:
  std::string out;

  JsonWriter& beginObject() { return open('{'); }
  JsonWriter& endObject() { return close('}'); }
  JsonWriter& beginArray() { return open('['); }
  JsonWriter& endArray() { return close(']'); }

  JsonWriter& key(std::string_view k) {
    comma();
    quoted(k);
    out += ':';
    afterKey_ = true;
    return *this;
  }

  JsonWriter& value(std::string_view s) {
    comma();
    quoted(s);
    return *this;
  }
  JsonWriter& value(const std::string& s) { return value(std::string_view(s)); }
  JsonWriter& value(const char* s) { return value(std::string_view(s)); }
  JsonWriter& value(bool b) {
    comma();
    out += b ? "true" : "false";
    return *this;
  }
  JsonWriter& value(std::int64_t n) {
    comma();
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, n);
    out.append(b, r.ptr);
    return *this;
  }
  JsonWriter& value(int n) { return value(static_cast<std::int64_t>(n)); }
  // Shortest text that reads back as the same double.
  JsonWriter& value(double d) {
    comma();
    char b[32];
    auto r = std::to_chars(b, b + sizeof b, d);
    out.append(b, r.ptr);
    return *this;
  }
  JsonWriter& null() {
    comma();
    out += "null";
    return *this;
  }
  template <typename T>
  JsonWriter& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }

  template <typename T>
  JsonWriter& field(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }

 private:
  JsonWriter& open(char c) {
    comma();
    out += c;
    first_.push_back(true);
    return *this;
  }
  JsonWriter& close(char c) {
    out += c;
    first_.pop_back();
    return *this;
  }
  void comma() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (first_.empty()) return;
    if (!first_.back()) out += ',';
    first_.back() = false;
  }
  void quoted(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
      auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += ch;
      } else if (c < 0x20) {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += ch;
      }
    }
    out += '"';
  }

  std::vector<bool> first_;
  bool afterKey_ = false;
};

}  // namespace presence
