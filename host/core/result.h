#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolven {

using Bytes = std::vector<std::uint8_t>;

// What a host command gives back: JSON, raw bytes, or one error text. Commands return
// this instead of throwing so nothing unexpected can cross the bridge to the page.
class CommandResult {
 public:
  static CommandResult json(nlohmann::ordered_json value) { return CommandResult(std::move(value)); }
  static CommandResult bytes(Bytes value) { return CommandResult(std::move(value)); }
  static CommandResult failure(std::string text) { return CommandResult(Error{std::move(text)}); }

  bool ok() const { return !std::holds_alternative<Error>(value_); }
  bool isBytes() const { return std::holds_alternative<Bytes>(value_); }
  const nlohmann::ordered_json& jsonValue() const { return std::get<nlohmann::ordered_json>(value_); }
  const Bytes& bytesValue() const { return std::get<Bytes>(value_); }
  const std::string& error() const { return std::get<Error>(value_).text; }

 private:
  struct Error {
    std::string text;
  };
  explicit CommandResult(nlohmann::ordered_json v) : value_(std::move(v)) {}
  explicit CommandResult(Bytes v) : value_(std::move(v)) {}
  explicit CommandResult(Error e) : value_(std::move(e)) {}

  std::variant<nlohmann::ordered_json, Bytes, Error> value_;
};

}  // namespace tolven
