/*
 * Runs the Linux update channel. Check and install each copy the updater settings into a detached
 * worker thread, fetch over a fresh CurlHttpClient, and post the outcome back through onMainLoop,
 * so the session and the host are used only from main-loop callbacks and the calling thread. A
 * found release is recorded in the session before the page is answered, and an install is
 * bracketed by beginInstall and endInstall. Restart spawns the installed executable with this
 * process's arguments and its pid in an environment variable. The new process's
 * awaitReplacedProcess waits for the old one to end. startUpdateChannel registers one static
 * service and tidies an installed folder.
 */
#include "update_service.h"

#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "app_config.h"
#include "core/backup_commands.h"
#include "core/update_install.h"
#include "update_config.h"
#include "update_desktop_entry.h"
#include "update_http.h"

namespace tolven::linux_host {
namespace {

using json = nlohmann::ordered_json;
// awaitReplacedProcess reads this variable and then unsets it, so programs the restarted process
// starts do not inherit it.
constexpr const char* kReplacedPidVariable = "TOLVEN_REPLACES_PID";

// Runs `work` on the main loop; worker threads never touch GTK or the pages themselves.
void onMainLoop(std::function<void()> work) {
  // The closure is moved onto the heap and its pointer is passed as the idle source's data. The
  // callback takes ownership with unique_ptr, so the closure is freed after it runs, and
  // G_SOURCE_REMOVE makes it run once.
  g_idle_add(
      +[](gpointer data) {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
        (*owned)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)));
}

std::string userAgent() { return std::string(config::kProductName) + "/" + config::kVersion; }

// A missing notes or publish date becomes JSON null rather than being left out, so the page always
// sees all four keys.
json releaseJson(const update::Release& r, const std::string& current) {
  json out = json::object();
  out["version"] = r.version;
  out["currentVersion"] = current;
  out["notes"] = r.notes ? json(*r.notes) : json(nullptr);
  out["pubDate"] = r.pubDate ? json(*r.pubDate) : json(nullptr);
  return out;
}

// The process's own arguments, for starting the installed program the same way.
std::vector<std::string> ownArguments() {
  // /proc/self/cmdline ends each argument with a NUL byte, so "a\0b\0" splits into ["a", "b"].
  // Trailing bytes without a NUL are dropped.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> args;
  std::string all = text.str(), arg;
  for (const char c : all) {
    if (c == '\0') {
      args.push_back(arg);
      arg.clear();
    } else {
      arg.push_back(c);
    }
  }
  // The first entry is the program path; dropping it leaves ["b"], and restartNow puts the
  // installed path in its place.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// An ended process whose parent has not collected it yet counts as ended.
bool processRuns(pid_t pid) {
  // Signal 0 only probes. ESRCH means no such process; any other failure, such as EPERM, falls
  // through to the state check.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state letter sits two characters after the command name's closing parenthesis. rfind is
  // used because the name itself may contain ')'. For "123 (tol) Z ..." the letter is 'Z'. An
  // unreadable or short line counts as running.
  const auto close = line.rfind(')');
  return !(close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z');
}

}  // namespace

std::string programFolder() {
  // If the link cannot be read the folder is an empty string, and builtInUpdaterConfig stores it
  // as installDir unchanged.
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return {};
  gchar* dir = g_path_get_dirname(exe);
  std::string folder = dir;
  g_free(dir);
  g_free(exe);
  return folder;
}

update::UpdaterConfig builtInUpdaterConfig() {
  update::UpdaterConfig config;
  for (const char* endpoint : {config::kUpdateEndpoint1, config::kUpdateEndpoint2}) {
    // Empty endpoint strings are skipped, so a build may carry zero, one or two endpoints.
    if (*endpoint != '\0') config.endpoints.emplace_back(endpoint);
  }
  config.publicKey = config::kUpdatePublicKey;
  config.currentVersion = config::kVersion;
  config.installDir = programFolder();
  return config;
}

LinuxUpdateService::LinuxUpdateService(HostServices& host, update::UpdaterConfig config)
    : host_(host), config_(std::move(config)) {}

void LinuxUpdateService::check(const Respond& respond) {
  // Without a key the check is refused on the calling thread before any thread starts; selfUpdates
  // reports the same condition.
  if (config_.publicKey.empty()) {
    respond(CommandResult::failure("This build of Tolven has no update key, so it cannot update itself"));
    return;
  }
  // The settings are copied into the thread, so the worker never reads config_. The captured this
  // is used only in the main-loop callback, which relies on the service being the function-local
  // static in startUpdateChannel.
  std::thread([this, respond, config = config_] {
    CurlHttpClient http(userAgent());
    auto outcome = update::check(config, http);
    onMainLoop([this, respond, outcome = std::move(outcome)] {
      if (outcome.error) return respond(CommandResult::failure(*outcome.error));
      if (!outcome.release) return respond(CommandResult::json(nullptr));
      // The session learns of the release before the page gets its answer, so an install request
      // sent after that answer can find it.
      session_.found(*outcome.release);
      respond(CommandResult::json(releaseJson(*outcome.release, config_.currentVersion)));
    });
  }).detach();
}

void LinuxUpdateService::install(const std::string& version, const std::string& caller, const Respond& respond) {
  // beginInstall gives either the release to install or an error text. A refusal is answered at
  // once, and no thread is started.
  auto begun = session_.beginInstall(version);
  if (!begun.value) {
    respond(CommandResult::failure(begun.error));
    return;
  }
  std::thread([this, respond, caller, release = *begun.value, config = config_] {
    // Each event is sent to the window that asked, and only if that window still exists when the
    // main loop runs it; otherwise the event is dropped.
    const auto send = [this, caller](json payload) {
      onMainLoop([this, caller, payload = std::move(payload)] {
        if (host_.hasWindow(caller)) host_.emit("update:progress", caller, payload);
      });
    };
    update::DownloadEvents events;
    events.started = [send](std::optional<std::uint64_t> length) {
      json data = json::object();
      if (length) data["contentLength"] = *length;
      send({{"event", "Started"}, {"data", data}});
    };
    events.progress = [send](std::uint64_t chunk) {
      send({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
    };
    events.finished = [send] { send({{"event", "Finished"}, {"data", nullptr}}); };
    CurlHttpClient http(userAgent());
    auto failure = update::downloadAndInstall(config, release, http, events);
    onMainLoop([this, respond, failure = std::move(failure)] {
      // The page hears of the install before any restart that waited for it goes.
      respond(failure ? CommandResult::failure(*failure) : CommandResult::json(nullptr));
      session_.endInstall(failure);
    });
  }).detach();
}

void LinuxUpdateService::restart(const Respond& respond) {
  // The session chooses which callback runs: restartNow, or a failure answer that carries the
  // session's reason.
  session_.restart([this, respond] { restartNow(respond); },
                   [respond](const std::string& why) { respond(CommandResult::failure(why)); });
}

void LinuxUpdateService::restartNow(const Respond& respond) {
  std::vector<std::string> args = ownArguments();
  // The program started is the tolven executable in the install folder, not the path this process
  // was started from.
  const std::string program = config_.installDir + "/tolven";
  std::vector<gchar*> argv;
  argv.push_back(const_cast<gchar*>(program.c_str()));
  // argv points into the buffers of program and args, which outlive the spawn call. The list ends
  // with the null pointer that g_spawn_async requires.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar** env = g_get_environ();
  // g_environ_setenv returns a new environment array; it is freed right after the spawn.
  env = g_environ_setenv(env, kReplacedPidVariable, std::to_string(::getpid()).c_str(), TRUE);
  GError* error = nullptr;
  const gboolean started = g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
  g_strfreev(env);
  if (!started) {
    std::string text = std::string("Could not restart Tolven: ") + (error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    respond(CommandResult::failure(text));
    return;
  }
  // The new process waits for this one to end before it claims the single instance.
  respond(CommandResult::json(nullptr));
  // The program quits only after a successful spawn and its reply. If the spawn fails, the running
  // program stays.
  host_.quit();
}

void awaitReplacedProcess() {
  const char* pidText = g_getenv(kReplacedPidVariable);
  if (pidText == nullptr) return;
  // strtol yields 0 for non-numeric text, which the check below rejects along with pid 1 and this
  // process's own pid.
  const long pid = std::strtol(pidText, nullptr, 10);
  g_unsetenv(kReplacedPidVariable);
  if (pid <= 1 || pid == ::getpid()) return;
  // Ten seconds at most: a process that does not end by then is not waited for.
  for (int i = 0; i < 200; ++i) {
    if (!processRuns(static_cast<pid_t>(pid))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void startUpdateChannel(HostServices& host, const std::string& documentsFolder) {
  // Because this is a function-local static, the service lasts for the rest of the program, and a
  // second call would reuse the first host and settings.
  static LinuxUpdateService service(host, builtInUpdaterConfig());
  setUpdateService(&service);
  // Backups go into a folder with a fixed name under the documents folder.
  setBackupsFolder(documentsFolder + "/" + kBackupsFolderName);
  const std::string folder = programFolder();
  // Only an installed copy (one with its release marker) has a menu entry to keep and
  // leftovers of an interrupted update beside it; a build folder is left alone.
  if (update::installedVersion(folder)) {
    update::removeLeftovers(folder);
    keepDesktopEntry(folder);
  }
}

}  // namespace tolven::linux_host
