/*
 * Registers the companion commands in one table: checkExport reads export_write's arguments
 * through ArgReader and refuses bad ones, so runExport, which runs only after that check, can read
 * them without tests and hand them to exportWrite.
 */
#include "companion_commands.h"

#include <array>

#include "export_commands.h"
#include "notify_commands.h"

namespace tolven {
namespace {

using json = nlohmann::ordered_json;

std::optional<std::string> checkExport(std::string_view command, const json& args) {
  ArgReader read(command, args);
  read.text("folder");
  read.text("name");
  const json files = read.value("files");
  if (!read.failed() && !files.is_array()) read.refuse("export_write needs `files`: a list of {name, contents}");
  if (read.failed()) return read.error();
  for (const auto& file : files) {
    // An item that is not an object is read as an empty one, so it is refused as missing its name.
    ArgReader item("export_write", file.is_object() ? file : json::object());
    item.text("name");
    item.text("contents");
    if (item.failed()) return item.error();
  }
  return std::nullopt;
}

void runExport(std::string_view, const json& args, CommandContext&, const Respond& respond) {
  std::vector<std::pair<std::string, std::string>> files;
  // get<std::string> cannot throw here because checkExport already proved every field is text.
  for (const auto& file : args["files"]) files.emplace_back(file["name"].get<std::string>(), file["contents"].get<std::string>());
  respond(exportWrite(args["folder"].get<std::string>(), args["name"].get<std::string>(), files));
}

const auto kCommands = std::to_array<CommandDef>({
    {"notify_show", checkNotifyShow, runNotifyShow},
    {"export_write", checkExport, runExport},
});

}  // namespace

std::span<const CommandDef> companionCommands() { return kCommands; }

}  // namespace tolven
