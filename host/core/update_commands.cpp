/*
 * Builds the command table for updates and backups. Each CommandDef pairs a check half, which
 * refuses bad arguments, with a run half. Run halves read two globals set at start, `service` for
 * the update commands and `backupsFolder` for the backup ones. They first test these with
 * available or configured, which send the failure themselves. Update commands then leave the
 * answer to the service, which may give it later, while backup commands respond at once.
 */
#include "update_commands.h"

#include <array>

#include "auto_backups.h"
#include "backup_commands.h"

namespace tolven {
namespace {

using json = nlohmann::ordered_json;

UpdateService* service = nullptr;
std::string backupsFolder;

// Returns false only after it has responded, so the caller must do nothing more; configured works
// the same way.
bool available(const Respond& respond) {
  if (service != nullptr) return true;
  respond(CommandResult::failure("updates are not available in this build"));
  return false;
}

bool configured(const Respond& respond) {
  if (!backupsFolder.empty()) return true;
  respond(CommandResult::failure("the backups folder is not known"));
  return false;
}

// The arguments of these commands are not inspected, so extra keys are accepted.
std::optional<std::string> noArgs(std::string_view, const json&) { return std::nullopt; }

// The refusal for the first of `keys` that is missing or not text.
template <std::size_t N>
std::optional<std::string> textArgs(std::string_view command, const json& args, const char* const (&keys)[N]) {
  ArgReader read(command, args);
  for (const char* key : keys) read.text(key);
  if (read.failed()) return read.error();
  return std::nullopt;
}

constexpr const char* kVersionKey[] = {"version"};
constexpr const char* kNameKey[] = {"name"};
constexpr const char* kWriteKeys[] = {"name", "contents"};

// Only valid for keys that the command's check half already required as text.
const std::string& text(const json& args, const char* key) { return args[key].get_ref<const std::string&>(); }

const auto kCommands = std::to_array<CommandDef>({
    {"update_check", noArgs,
     [](std::string_view, const json&, CommandContext&, const Respond& respond) {
       if (available(respond)) service->check(respond);
     }},
    {"update_install", [](std::string_view c, const json& a) { return textArgs(c, a, kVersionKey); },
     [](std::string_view, const json& args, CommandContext& context, const Respond& respond) {
       // context.caller is handed on so the service can send update:progress events to the window
       // that asked.
       if (available(respond)) service->install(text(args, "version"), context.caller, respond);
     }},
    {"update_channel", noArgs,
     [](std::string_view, const json&, CommandContext&, const Respond& respond) {
       json answer = json::object();
       // Unlike the other update commands this one answers without a service, reporting selfUpdate
       // false when none is set.
       answer["selfUpdate"] = service != nullptr && service->selfUpdates();
       respond(CommandResult::json(std::move(answer)));
     }},
    {"app_restart", noArgs,
     [](std::string_view, const json&, CommandContext&, const Respond& respond) {
       if (available(respond)) service->restart(respond);
     }},
    {"backup_write", [](std::string_view c, const json& a) { return textArgs(c, a, kWriteKeys); },
     [](std::string_view, const json& args, CommandContext&, const Respond& respond) {
       if (configured(respond)) respond(backupWrite(backupsFolder, text(args, "name"), text(args, "contents")));
     }},
    {"backup_list", noArgs,
     [](std::string_view, const json&, CommandContext&, const Respond& respond) {
       if (configured(respond)) respond(backupList(backupsFolder));
     }},
    {"backup_read", [](std::string_view c, const json& a) { return textArgs(c, a, kNameKey); },
     [](std::string_view, const json& args, CommandContext&, const Respond& respond) {
       if (configured(respond)) respond(backupRead(backupsFolder, text(args, "name")));
     }},
    {"backup_prune",
     [](std::string_view c, const json& a) -> std::optional<std::string> {
       ArgReader read(c, a);
       // `keep` must be an unsigned integer, which lets the run half read it as std::uint64_t.
       read.unsignedInt("keep");
       if (read.failed()) return read.error();
       return std::nullopt;
     },
     [](std::string_view, const json& args, CommandContext&, const Respond& respond) {
       if (configured(respond)) respond(backupPrune(backupsFolder, args["keep"].get<std::uint64_t>()));
     }},
});

}  // namespace

void setUpdateService(UpdateService* s) { service = s; }
void setBackupsFolder(std::string folder) { backupsFolder = std::move(folder); }

std::span<const CommandDef> updateCommands() { return kCommands; }

}  // namespace tolven
