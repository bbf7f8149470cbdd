#include "linux_host.h"

#include <cstdlib>

#include <glib-unix.h>

#include "app_config.h"
#include "automation.h"
#include "core/csp.h"
#include "core/game_process.h"
#include "core/instance.h"
#include "core/live_commands.h"
#include "core/login_entry.h"
#include "core/page_scripts.h"
#include "crash_report.h"
#include "embedded_assets.h"
#include "game_watcher.h"
#include "notifications.h"
#include "platform/host_platform.h"
#include "renderer.h"
#include "schemes.h"
#include "startup_trace.h"
#include "tray.h"
#include "update_service.h"
#include "wayland.h"
#include "window_ops.h"
#include "window_place.h"
#include "windows.h"

namespace tolven::linux_host {
namespace {

using json = nlohmann::ordered_json;

constexpr double kMemoryCheckSeconds = 180;

std::string documentsFolder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) return dir;
  return std::string(g_get_home_dir()) + "/Documents";
}

// The name notification services match against the application's menu entry.
std::string desktopEntryName() {
  std::string id = config::kIdentifier;
  constexpr std::string_view suffix = ".desktop";
  if (id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0) {
    id.resize(id.size() - suffix.size());
  }
  return id;
}

// Set by Steam when it starts a program through Proton; a plain start has none.
std::string steamCompatData() {
  const char* path = std::getenv("STEAM_COMPAT_DATA_PATH");
  return path != nullptr ? path : "";
}

std::string executablePath() {
  gchar* path = g_file_read_link("/proc/self/exe", nullptr);
  std::string result = path != nullptr ? path : "tolven";
  g_free(path);
  return result;
}

// Where the pages may connect: the content policy and the live channel's transport read the same list.
ConnectOrigins connectOrigins() {
  return {config::kPresenceUrl, config::kTileUrl, config::kUpdateUrl, config::kReleaseDownloadUrl};
}

// Where XDG_DATA_HOME points when it is not set.
std::string defaultDataDir() { return std::string(g_get_home_dir()) + "/.local/share"; }

}  // namespace

const HostWindow* LinuxHost::find(const std::string& label) const {
  for (const auto& w : windows_) {
    if (label == w.def->label) return &w;
  }
  return nullptr;
}

std::string LinuxHost::labelOf(WebKitWebView* view) const {
  for (const auto& w : windows_) {
    if (w.view == view) return w.def->label;
  }
  return "";
}

std::string LinuxHost::pageOrigin() const { return options_.dev ? config::kDevServerUrl : kAppOrigin; }

bool LinuxHost::gameRunning() { return isGameRunning(); }

void LinuxHost::emit(const std::string& event, const std::optional<std::string>& target, const json& payload) {
  const std::string script = dispatchScript(event, payload);
  for (const auto& w : windows_) {
    if (target && *target != w.def->label) continue;
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

CommandResult LinuxHost::window(const WindowRequest& request) {
  return applyWindowOp(find(request.label)->window, request);
}

void LinuxHost::pickFolder(const FolderPick& pick, std::function<void(CommandResult)> done) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(pick.title.c_str(), find("main")->window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                  nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (pick.defaultPath) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), pick.defaultPath->c_str());
  auto* pending = new std::function<void(CommandResult)>(std::move(done));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* answer = static_cast<std::function<void(CommandResult)>*>(data);
                     json chosen = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         chosen = path;
                         g_free(path);
                       }
                     }
                     (*answer)(CommandResult::json(chosen));
                     delete answer;
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

CommandResult LinuxHost::launchAtLogin(LaunchAtLoginOp op) {
  const std::string identifier = config::kIdentifier;
  const LoginEntry entry{std::string(g_get_user_config_dir()) + "/autostart",
                         g_str_has_suffix(identifier.c_str(), ".desktop") ? identifier : identifier + ".desktop",
                         config::kProductName, executablePath()};
  return applyLoginEntry(entry, op);
}

CommandResult LinuxHost::registerShortcut(const std::string& accelerator, const std::string& owner) {
  return shortcuts_.add(accelerator, owner);
}

CommandResult LinuxHost::unregisterShortcut(const std::string& accelerator) { return shortcuts_.remove(accelerator); }

CommandResult LinuxHost::unregisterAllShortcuts() { return shortcuts_.removeAll(); }

void LinuxHost::quit() {
  // After the answer to the page has gone out.
  g_idle_add(
      +[](gpointer) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void LinuxHost::showMainWindow() {
  const HostWindow* main = find("main");
  if (main == nullptr) return;
  showInPlace(main->window);
  gtk_window_deiconify(main->window);
  gtk_window_present(main->window);
}

WebKitWebContext* LinuxHost::createContext() {
  const std::string data = std::string(g_get_user_data_dir()) + "/" + config::kIdentifier;
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + config::kIdentifier;
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // The web process checks its own memory use against its limits on a timer, by reading and
  // parsing every mapping in /proc/self/smaps: about 30 ms of CPU each time in our page's
  // process, which at WebKit's 30 s default was the largest single cost of the program sitting
  // in the tray. The limits it guards (a third and a half of the machine's memory) are not
  // ones our two small pages come near in minutes, so it looks every few minutes instead.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryCheckSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);

  static const std::string csp = buildCsp(connectOrigins());
  registerSchemes(context, kEmbeddedAssets, csp, pageOrigin(), *this,
                  [this](WebKitWebView* view) { return labelOf(view); });
  if (options_.automation) allowAutomation(context, [this] { return find("main")->view; });
  return context;
}

std::optional<std::string> LinuxHost::setupStep() {
  const std::string trayFailure =
      buildTray(instanceName_, {[this] { showMainWindow(); },
                                [this] { emit("overlay:toggle", std::string("main"), nullptr); },
                                [this] { emit("streamer:toggle", std::string("main"), nullptr); },
                                [] { gtk_main_quit(); }});
  if (!trayFailure.empty()) return trayFailure;
  if (options_.minimized && trayShown_) {
    if (const HostWindow* main = find("main")) gtk_widget_hide(GTK_WIDGET(main->window));
  }
  startGameWatcher([this](bool running) { emit("game", std::nullopt, json{{"running", running}}); });
  startUpdateChannel(*this, documentsFolder());
  startNotifications(config::kProductName, desktopEntryName(), [this](const std::string& key) {
    showMainWindow();
    emit("notify:open", std::string("main"), json{{"key", key}});
  });
  return std::nullopt;
}

std::optional<std::string> LinuxHost::run() {
  installCrashReport();
  preferSharedMemoryRendererWithoutGpu();
  // WebKit also runs a thread in this process that reads /proc/meminfo and the cgroup's
  // files one byte per system call: about 3.5 ms of CPU each time here, every 5 s on an idle
  // machine and every second once its memory is 90 % used, which is when a game is running.
  // All it can do is ask the pages to drop caches when the machine is all but out of
  // memory, and our pages' caches are a few tens of MB; the pages' own memory checks (see
  // createContext) still bound what they hold. Set while this process has one thread, and
  // before the first web context, which is when WebKit reads it.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  chooseDisplayBackend();
  GError* error = nullptr;
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &error)) {
    std::string description = error != nullptr ? error->message : "cannot open the display";
    g_clear_error(&error);
    return description;
  }
  g_set_prgname(config::kIdentifier);
  g_set_application_name(config::kProductName);

  // After an update's restart, the process it replaces may still be ending.
  awaitReplacedProcess();
  const std::string dataDir = g_get_user_data_dir();
  instanceName_ = instanceName(config::kIdentifier, dataDir, defaultDataDir());
  switch (instance_.claim(instanceName_, [this] { showMainWindow(); })) {
    case SingleInstance::Role::First:
      break;
    case SingleInstance::Role::Forwarded:
      std::fprintf(stderr, "tolven: Tolven is already running; its main window was brought forward\n");
      return std::nullopt;
    case SingleInstance::Role::AlreadyRunning:
      std::fprintf(stderr, "tolven: Tolven is already running\n");
      return std::nullopt;
  }

  // The main window's appearance is forced dark; the overlay has no frame to theme.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  shortcuts_.start([this](const std::string& owner, const std::string& shortcut, const char* state) {
    emit("__shortcut", owner, json{{"shortcut", shortcut}, {"state", state}});
  });

  setLiveService(&live_, connectOrigins());

  traceStage("gtk-ready");
  PageSetup setup;
  setup.origin = pageOrigin();
  // WebKit's user-script patterns match hosts without ports, so the dev pattern is wider.
  setup.pattern = options_.dev ? "http://localhost/*" : std::string(kAppOrigin) + "*";
  setup.info = {"", config::kProductName, config::kVersion, config::kIdentifier, g_get_home_dir(),
                documentsFolder(), g_get_user_data_dir(), steamCompatData(), options_.automation};
  setup.automation = options_.automation;
  setup.dev = options_.dev;
  // Hidden with no tray to bring it back, a minimised start would leave nothing on screen
  // (launch at login passes --minimized): the window waits minimised in the taskbar instead.
  trayShown_ = trayHostPresent();
  setup.info.noTray = !trayShown_;
  setup.mainIconified = options_.minimized && !trayShown_;
  setup.overlayLayerShell = overlayOnLayerShell();
  windows_ = createWindows(createContext(), setup);
  traceStage("windows-created");
  if (auto failure = setupStep()) return failure;

  auto quit = +[](gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
  gtk_main();
  // Quit from the tray arrives as a D-Bus call whose answer is still queued on the bus's own
  // thread; ending before it leaves makes the panel see the program vanish mid-call.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  return std::nullopt;
}

}  // namespace tolven::linux_host

namespace tolven::platform {

std::optional<std::string> runHost(const Options& options) {
  static linux_host::LinuxHost host(options);  // lives until exit: the watcher thread refers to it
  return host.run();
}

}  // namespace tolven::platform
