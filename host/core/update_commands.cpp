#include "update_commands.h"

#include <array>

namespace tolven {
namespace {

using json = nlohmann::ordered_json;

UpdateService* service = nullptr;

bool available(const Respond& respond) {
  if (service != nullptr) return true;
  respond(CommandResult::failure("updates are not available in this build"));
  return false;
}

std::optional<std::string> noArgs(std::string_view, const json&) { return std::nullopt; }

std::optional<std::string> versionArg(std::string_view name, const json& args) {
  ArgReader read(name, args);
  read.text("version");
  if (read.failed()) return read.error();
  return std::nullopt;
}

constexpr auto kUpdateCommands = std::to_array<CommandDef>({
    {"update_check", noArgs,
     [](std::string_view, const json&, CommandContext&, const Respond& respond) {
       if (available(respond)) service->check(respond);
     }},
    {"update_install", versionArg,
     [](std::string_view, const json& args, CommandContext& context, const Respond& respond) {
       if (available(respond)) service->install(args["version"].get<std::string>(), context.caller, respond);
     }},
    {"app_restart", noArgs,
     [](std::string_view, const json&, CommandContext&, const Respond& respond) {
       if (available(respond)) service->restart(respond);
     }},
});

}  // namespace

void setUpdateService(UpdateService* s) { service = s; }

std::span<const CommandDef> updateCommands() { return kUpdateCommands; }

}  // namespace tolven
