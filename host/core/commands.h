#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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
  std::optional<std::string> optionalText(const char* key);  // absent or null: none
  std::optional<std::uint64_t> unsignedInt(const char* key);
  std::optional<bool> boolean(const char* key);
  std::optional<std::int64_t> wholeNumber(const char* key);  // any finite number, rounded
  void refuse(std::string text);  // a problem the typed readers cannot see
  nlohmann::ordered_json value(const char* key) const;  // as sent, or null when absent

  bool failed() const { return error_.has_value(); }
  const std::string& error() const { return *error_; }

 private:
  const nlohmann::ordered_json* find(const char* key);
  void invalidType(const char* key, const nlohmann::ordered_json& value, const char* expected);

  std::string command_;
  const nlohmann::ordered_json& args_;
  std::optional<std::string> error_;
};

using Respond = std::function<void(CommandResult)>;

// Who asked: the platform services and the label of the window whose page sent the command.
struct CommandContext {
  HostServices& host;
  std::string caller;
};

// One entry of the command table: everything a page may ask of the host goes through it,
// so the IPC, the check of what pages may call, and the tests read the same names.
struct CommandDef {
  std::string_view name;
  // The refusal text for missing or mistyped arguments, or nothing when they are usable.
  std::optional<std::string> (*check)(std::string_view name, const nlohmann::ordered_json& args);
  // Runs only after `check` passed; answers through `respond`, at once or later (a dialog).
  void (*run)(std::string_view name, const nlohmann::ordered_json& args, CommandContext& context,
              const Respond& respond);
};

std::span<const CommandDef> commandTable();

// The table entry of this name, or nothing: a page may call exactly the table's commands.
const CommandDef* findCommand(std::string_view name);

// Checks the arguments and runs the command; an unknown name or bad arguments are refused.
void runCommand(std::string_view name, const nlohmann::ordered_json& args, CommandContext& context,
                const Respond& respond);

}  // namespace tolven
