#include "commands.h"

#include <cmath>

#include "fs_commands.h"

namespace tolven {

const nlohmann::ordered_json* ArgReader::find(const char* key) {
  if (failed()) return nullptr;
  const auto it = args_.find(key);
  if (it == args_.end()) {
    error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: command " + command_ +
             " missing required key " + key;
    return nullptr;
  }
  return &*it;
}

void ArgReader::invalidType(const char* key, const nlohmann::ordered_json& value, const char* expected) {
  std::string shown = value.type_name();
  if (value.is_primitive() && !value.is_null()) shown += " " + value.dump();
  error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: invalid type: " + shown +
           ", expected " + expected;
}

std::optional<std::string> ArgReader::text(const char* key) {
  const nlohmann::ordered_json* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) {
    invalidType(key, *value, "a string");
    return std::nullopt;
  }
  return value->get<std::string>();
}

std::optional<std::uint64_t> ArgReader::unsignedInt(const char* key) {
  const nlohmann::ordered_json* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number_unsigned()) {
    invalidType(key, *value, "an unsigned integer");
    return std::nullopt;
  }
  return value->get<std::uint64_t>();
}

std::optional<bool> ArgReader::boolean(const char* key) {
  const nlohmann::ordered_json* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) {
    invalidType(key, *value, "a boolean");
    return std::nullopt;
  }
  return value->get<bool>();
}

std::optional<std::int64_t> ArgReader::wholeNumber(const char* key) {
  const nlohmann::ordered_json* value = find(key);
  if (value == nullptr) return std::nullopt;
  const double number = value->is_number() ? value->get<double>() : NAN;
  if (!std::isfinite(number) || std::fabs(number) > 1e9) {
    invalidType(key, *value, "a number of pixels");
    return std::nullopt;
  }
  return static_cast<std::int64_t>(std::llround(number));
}

bool isHostCommand(std::string_view name) {
  return name == "fs_read_dir" || name == "fs_stat" || name == "fs_read" || name == "launched_minimized" ||
         name == "is_game_running";
}

CommandResult runCommand(std::string_view name, const nlohmann::ordered_json& args, HostServices& host) {
  ArgReader read(name, args);
  if (name == "fs_read_dir") {
    const auto path = read.text("path");
    return read.failed() ? CommandResult::failure(read.error()) : fsReadDir(*path);
  }
  if (name == "fs_stat") {
    const auto path = read.text("path");
    return read.failed() ? CommandResult::failure(read.error()) : fsStat(*path);
  }
  if (name == "fs_read") {
    const auto path = read.text("path");
    const auto offset = read.unsignedInt("offset");
    const auto length = read.unsignedInt("length");
    return read.failed() ? CommandResult::failure(read.error()) : fsRead(*path, *offset, *length);
  }
  if (name == "launched_minimized") return CommandResult::json(host.launchedMinimized());
  if (name == "is_game_running") return CommandResult::json(host.gameRunning());
  return CommandResult::failure("command " + std::string(name) + " not found");
}

}  // namespace tolven
