#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host_services.h"
#include "result.h"

namespace tolven {

// Reads typed arguments out of a command's JSON object; the first problem found is kept
// as the refusal text, naming the argument and the command.
class ArgReader {
 public:
  ArgReader(std::string_view command, const nlohmann::ordered_json& args) : command_(command), args_(args) {}

  std::optional<std::string> text(const char* key);
  std::optional<std::uint64_t> unsignedInt(const char* key);
  std::optional<bool> boolean(const char* key);
  std::optional<std::int64_t> wholeNumber(const char* key);  // any finite number, rounded

  bool failed() const { return error_.has_value(); }
  const std::string& error() const { return *error_; }

 private:
  const nlohmann::ordered_json* find(const char* key);
  void invalidType(const char* key, const nlohmann::ordered_json& value, const char* expected);

  std::string command_;
  const nlohmann::ordered_json& args_;
  std::optional<std::string> error_;
};

bool isHostCommand(std::string_view name);

// Runs one of the five host commands; an unknown name is refused.
CommandResult runCommand(std::string_view name, const nlohmann::ordered_json& args, HostServices& host);

}  // namespace tolven
