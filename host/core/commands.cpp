/*
 * Validates and dispatches the page's commands. Each table entry pairs a name with a check and a
 * run function built from one argument struct. That struct's read method pulls each key through an
 * ArgReader, which records only the first error. runCommand looks the name up across this table
 * and the update, live and companion tables. It answers unknown names or bad arguments with a
 * failure and otherwise runs the handler, which answers through the respond callback.
 */
#include "commands.h"

#include <array>
#include <cmath>

#include "fs_commands.h"
#include "ipc.h"
#include "companion_commands.h"
#include "live_commands.h"
#include "update_commands.h"
#include "window_operations.h"

namespace tolven {

using json = nlohmann::ordered_json;

// Once a read has failed, every later lookup returns nothing without touching the error, so the
// message always names the first problem.
const json* ArgReader::find(const char* key) {
  if (failed()) return nullptr;
  const auto it = args_.find(key);
  if (it == args_.end()) {
    error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: command " + command_ +
             " missing required key " + key;
    return nullptr;
  }
  return &*it;
}

void ArgReader::invalidType(const char* key, const json& value, const char* expected) {
  std::string shown = value.type_name();
  // Strings and numbers are shown with their value, while null, objects and arrays are shown by
  // type only. For example, -3 given for an unsigned field reads "invalid type: number -3,
  // expected an unsigned integer".
  if (value.is_primitive() && !value.is_null()) shown += " " + value.dump();
  error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: invalid type: " + shown +
           ", expected " + expected;
}

// Gives a copy of the key's value, or JSON null when the key is absent, and never records an
// error.
json ArgReader::value(const char* key) const {
  const auto it = args_.find(key);
  return it == args_.end() ? json() : *it;
}

void ArgReader::refuse(std::string text) {
  if (!failed()) error_ = std::move(text);
}

std::optional<std::string> ArgReader::text(const char* key) {
  const json* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) {
    invalidType(key, *value, "a string");
    return std::nullopt;
  }
  return value->get<std::string>();
}

std::optional<std::string> ArgReader::optionalText(const char* key) {
  if (failed()) return std::nullopt;
  const auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return std::nullopt;
  // Absent or null means the value was not given and is no error; any other value must be a
  // string.
  return text(key);
}

std::optional<std::uint64_t> ArgReader::unsignedInt(const char* key) {
  const json* value = find(key);
  if (value == nullptr) return std::nullopt;
  // A parsed non-negative integer counts as unsigned, so -1 and 2.5 are both refused.
  if (!value->is_number_unsigned()) {
    invalidType(key, *value, "an unsigned integer");
    return std::nullopt;
  }
  return value->get<std::uint64_t>();
}

std::optional<bool> ArgReader::boolean(const char* key) {
  const json* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) {
    invalidType(key, *value, "a boolean");
    return std::nullopt;
  }
  return value->get<bool>();
}

std::optional<std::int64_t> ArgReader::wholeNumber(const char* key) {
  const json* value = find(key);
  if (value == nullptr) return std::nullopt;
  // Any JSON number, whole or fractional, is accepted within ±1e9 and rounded half away from zero,
  // so 12.5 becomes 13. A non-number becomes NaN and is refused.
  const double number = value->is_number() ? value->get<double>() : NAN;
  if (!std::isfinite(number) || std::fabs(number) > 1e9) {
    invalidType(key, *value, "a number of pixels");
    return std::nullopt;
  }
  return static_cast<std::int64_t>(std::llround(number));
}

namespace {

// Each command reads its arguments in one function, used both to check them before the
// command runs and to hand them to it, so the two cannot disagree.
template <class Args, void (*Handle)(const Args&, CommandContext&, const Respond&)>
constexpr CommandDef command(std::string_view name) {
  // The check reads the arguments and keeps only the error, and the run reads them again for the
  // handler. Through runCommand the check always comes first, so a handler never sees the value_or
  // defaults that stand in after a failed read.
  return {name,
          [](std::string_view n, const json& raw) -> std::optional<std::string> {
            ArgReader read(n, raw);
            Args::read(read);
            if (read.failed()) return read.error();
            return std::nullopt;
          },
          [](std::string_view n, const json& raw, CommandContext& context, const Respond& respond) {
            ArgReader read(n, raw);
            Handle(Args::read(read), context, respond);
          }};
}

struct NoArgs {
  // Reads nothing, so any keys the page sends are ignored, as the other readers also ignore keys
  // they do not ask for.
  static NoArgs read(ArgReader&) { return {}; }
};

struct PathArgs {
  std::string path;
  static PathArgs read(ArgReader& r) { return {r.text("path").value_or("")}; }
};

struct ReadArgs {
  std::string path;
  std::uint64_t offset = 0, length = 0;
  static ReadArgs read(ArgReader& r) {
    ReadArgs a;
    a.path = r.text("path").value_or("");
    a.offset = r.unsignedInt("offset").value_or(0);
    a.length = r.unsignedInt("length").value_or(0);
    return a;
  }
};

struct EmitArgs {
  std::string event;
  std::optional<std::string> target;
  json payload;
  static EmitArgs read(ArgReader& r) {
    EmitArgs a;
    a.event = r.text("event").value_or("");
    // The name is checked only when the event was read, so a missing event reports the missing key
    // instead.
    if (!r.failed() && !isValidEventName(a.event)) {
      r.refuse("invalid event name `" + a.event + "`: only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
    }
    a.target = r.optionalText("target");
    // Any JSON value passes here, and an absent payload becomes null.
    a.payload = r.value("payload");
    return a;
  }
};

struct WindowArgsRead {
  WindowRequest request;
  static WindowArgsRead read(ArgReader& r) {
    WindowArgsRead a;
    a.request.label = r.text("label").value_or("");
    const std::string opName = r.text("op").value_or("");
    if (r.failed()) return a;
    const WindowOpDef* def = findWindowOp(opName);
    if (def == nullptr) {
      r.refuse("window operation `" + opName + "` is not allowed");
      return a;
    }
    a.request.op = def->op;
    // The operation's own values live under "args", and anything that is not an object counts as
    // an empty one. An operation that needs values then fails with a missing-key error from the
    // nested reader, named after the operation.
    const json given = r.value("args");
    const json& args = given.is_object() ? given : kNoArgs;
    ArgReader arg(def->name, args);
    switch (def->args) {
      case WindowArgs::None:
        break;
      case WindowArgs::Flag:
        a.request.flag = arg.boolean("value").value_or(false);
        break;
      case WindowArgs::Point:
        a.request.x = arg.wholeNumber("x").value_or(0);
        a.request.y = arg.wholeNumber("y").value_or(0);
        break;
      case WindowArgs::Size:
        a.request.width = arg.wholeNumber("width").value_or(0);
        a.request.height = arg.wholeNumber("height").value_or(0);
        if (!arg.failed() && (a.request.width < 1 || a.request.height < 1)) {
          arg.refuse("setSize needs a width and height of at least 1 pixel");
        }
        break;
      case WindowArgs::Edge:
        readEdge(arg, a.request);
        break;
    }
    // The nested reader's error becomes this command's error.
    if (arg.failed()) r.refuse(arg.error());
    return a;
  }

  static inline const json kNoArgs = json::object();

  static void readEdge(ArgReader& arg, WindowRequest& request) {
    static constexpr std::pair<std::string_view, ResizeEdge> kEdges[] = {
        {"North", ResizeEdge::North}, {"NorthEast", ResizeEdge::NorthEast}, {"East", ResizeEdge::East},
        {"SouthEast", ResizeEdge::SouthEast}, {"South", ResizeEdge::South}, {"SouthWest", ResizeEdge::SouthWest},
        {"West", ResizeEdge::West}, {"NorthWest", ResizeEdge::NorthWest}};
    const auto direction = arg.text("direction");
    if (!direction) return;
    // Names are matched exactly, so "north" is refused.
    for (const auto& [name, edge] : kEdges) {
      if (*direction == name) {
        request.edge = edge;
        return;
      }
    }
    arg.refuse("invalid resize direction `" + *direction + "`");
  }
};

struct PickArgs {
  FolderPick pick;
  static PickArgs read(ArgReader& r) {
    PickArgs a;
    a.pick.title = r.optionalText("title").value_or("");
    a.pick.defaultPath = r.optionalText("defaultPath");
    return a;
  }
};

struct ShortcutArgs {
  std::string accelerator;
  // This reader only requires a string, and registerShortcut receives it unchanged.
  static ShortcutArgs read(ArgReader& r) { return {r.text("shortcut").value_or("")}; }
};

void fsReadDirCommand(const PathArgs& a, CommandContext&, const Respond& respond) { respond(fsReadDir(a.path)); }
void fsStatCommand(const PathArgs& a, CommandContext&, const Respond& respond) { respond(fsStat(a.path)); }
void fsReadCommand(const ReadArgs& a, CommandContext&, const Respond& respond) {
  respond(fsRead(a.path, a.offset, a.length));
}
void launchedMinimizedCommand(const NoArgs&, CommandContext& c, const Respond& respond) {
  respond(CommandResult::json(c.host.launchedMinimized()));
}
void gameRunningCommand(const NoArgs&, CommandContext& c, const Respond& respond) {
  respond(CommandResult::json(c.host.gameRunning()));
}

void emitCommand(const EmitArgs& a, CommandContext& c, const Respond& respond) {
  c.host.emit(a.event, a.target, a.payload);
  respond(CommandResult::json(nullptr));
}

void windowCommand(const WindowArgsRead& a, CommandContext& c, const Respond& respond) {
  // A label with no window gets a failure before the request reaches the host's window call.
  if (!c.host.hasWindow(a.request.label)) {
    respond(CommandResult::failure("window `" + a.request.label + "` not found"));
    return;
  }
  respond(c.host.window(a.request));
}

void pickFolderCommand(const PickArgs& a, CommandContext& c, const Respond& respond) {
  // The handler does not answer itself; pickFolder is given respond to answer with.
  c.host.pickFolder(a.pick, respond);
}
void launchAtLoginQuery(const NoArgs&, CommandContext& c, const Respond& respond) {
  respond(c.host.launchAtLogin(LaunchAtLoginOp::Query));
}
void launchAtLoginEnable(const NoArgs&, CommandContext& c, const Respond& respond) {
  respond(c.host.launchAtLogin(LaunchAtLoginOp::Enable));
}
void launchAtLoginDisable(const NoArgs&, CommandContext& c, const Respond& respond) {
  respond(c.host.launchAtLogin(LaunchAtLoginOp::Disable));
}
void shortcutRegister(const ShortcutArgs& a, CommandContext& c, const Respond& respond) {
  respond(c.host.registerShortcut(a.accelerator, c.caller));
}
void shortcutUnregister(const ShortcutArgs& a, CommandContext& c, const Respond& respond) {
  respond(c.host.unregisterShortcut(a.accelerator));
}
void shortcutUnregisterAll(const NoArgs&, CommandContext& c, const Respond& respond) {
  respond(c.host.unregisterAllShortcuts());
}
void quitCommand(const NoArgs&, CommandContext& c, const Respond& respond) {
  // The answer is given before quit is called, so the caller receives it whatever quit then does.
  respond(CommandResult::json(nullptr));
  c.host.quit();
}

// findCommand searches this table before the others, so an entry here wins over a same-named one
// elsewhere.
const auto kCommands = std::to_array<CommandDef>({
    command<PathArgs, fsReadDirCommand>("fs_read_dir"),
    command<PathArgs, fsStatCommand>("fs_stat"),
    command<ReadArgs, fsReadCommand>("fs_read"),
    command<NoArgs, launchedMinimizedCommand>("launched_minimized"),
    command<NoArgs, gameRunningCommand>("is_game_running"),
    command<EmitArgs, emitCommand>("__emit"),
    command<WindowArgsRead, windowCommand>("__window"),
    command<PickArgs, pickFolderCommand>("dialog_pick_folder"),
    command<NoArgs, launchAtLoginQuery>("autostart_is_enabled"),
    command<NoArgs, launchAtLoginEnable>("autostart_enable"),
    command<NoArgs, launchAtLoginDisable>("autostart_disable"),
    command<ShortcutArgs, shortcutRegister>("shortcut_register"),
    command<ShortcutArgs, shortcutUnregister>("shortcut_unregister"),
    command<NoArgs, shortcutUnregisterAll>("shortcut_unregister_all"),
    command<NoArgs, quitCommand>("app_quit"),
});

}  // namespace

// Returns only this file's table; the update, live and companion commands are not in it.
std::span<const CommandDef> commandTable() { return kCommands; }

void runCommand(std::string_view name, const json& args, CommandContext& context, const Respond& respond) {
  const CommandDef* def = findCommand(name);
  if (def == nullptr) return respond(CommandResult::failure("command " + std::string(name) + " not found"));
  // The check receives the table's spelling of the name, which its error messages quote.
  if (auto refused = def->check(def->name, args)) return respond(CommandResult::failure(*refused));
  def->run(def->name, args, context, respond);
}

// A linear search in a fixed order: this file's table first, then the update, live and companion
// commands, with the first match winning.
const CommandDef* findCommand(std::string_view name) {
  for (const auto& def : kCommands) {
    if (def.name == name) return &def;
  }
  for (const auto& def : updateCommands()) {
    if (def.name == name) return &def;
  }
  for (const auto& def : liveCommands()) {
    if (def.name == name) return &def;
  }
  for (const auto& def : companionCommands()) {
    if (def.name == name) return &def;
  }
  return nullptr;
}

}  // namespace tolven
