#pragma once
// A read-only JSON document for request bodies read on every batch. Values
// answer the same questions nlohmann::json answers, alike for the same text,
// so one validation serves both; strings without escapes stay views into the
// text. Building and dropping nlohmann's document (a map per object, an
// allocation per member) cost more than everything else a batch costs an
// instance.
//
// JsonView::parse reads only what it is sure nlohmann reads the same way:
// for anything else (\u escapes, numbers beyond a double, malformed text) it
// answers nullopt and the caller parses with nlohmann, whose verdict stands.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace presence {

class JsonParser;

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

  bool is_null() const { return kind_ == Kind::Null; }
  bool is_boolean() const { return kind_ == Kind::Boolean; }
  bool is_number() const { return kind_ == Kind::Integer || kind_ == Kind::Unsigned || kind_ == Kind::Float; }
  bool is_number_integer() const { return kind_ == Kind::Integer || kind_ == Kind::Unsigned; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Elements of an array, members of an object.
  std::size_t size() const { return kind_ == Kind::Array ? items_.size() : kind_ == Kind::Object ? members_.size() : 0; }
  const JsonValue& operator[](std::size_t i) const { return items_.at(i); }
  const std::vector<std::pair<std::string_view, JsonValue>>& members() const { return members_; }
  // A member by name; of several with one name the last, as nlohmann keeps it.
  const JsonValue* find(std::string_view name) const;

  // As nlohmann's get<T>() for the types the checks read; throws
  // std::logic_error for a value of another type.
  template <typename T>
  T get() const;

 private:
  friend class JsonParser;
  Kind kind_ = Kind::Null;
  bool boolean_ = false;
  std::int64_t integer_ = 0;
  std::uint64_t unsigned_ = 0;
  double float_ = 0;
  std::string_view text_;
  std::vector<JsonValue> items_;
  std::vector<std::pair<std::string_view, JsonValue>> members_;
};

class JsonView {
 public:
  // nullopt: not read here (the caller asks nlohmann).
  static std::optional<JsonView> parse(std::string_view text);
  const JsonValue& root() const { return root_; }

 private:
  JsonValue root_;
  // Strings that had escapes, decoded; their views point here.
  std::unique_ptr<std::deque<std::string>> decoded_ = std::make_unique<std::deque<std::string>>();
};

}  // namespace presence
