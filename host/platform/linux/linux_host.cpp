// The host on Linux: GTK 3 windows, WebKitGTK 4.1 web views, the GLib main loop.
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app_config.h"
#include "core/csp.h"
#include "core/game_process.h"
#include "embedded_assets.h"
#include "host_window.h"
#include "platform/host_platform.h"
#include "schemes.h"
#include "window_ops.h"

namespace tolven::platform {
namespace {

using linux_host::HostWindow;
using json = nlohmann::ordered_json;

std::string documentsFolder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) return dir;
  return std::string(g_get_home_dir()) + "/Documents";
}

// What every page finds in window.__TOLVEN__ before its own scripts run.
std::string injectedScript(const char* label) {
  const json info = {{"label", label},
                     {"name", config::kProductName},
                     {"version", config::kVersion},
                     {"identifier", config::kIdentifier},
                     {"home", g_get_home_dir()},
                     {"documents", documentsFolder()},
                     {"localData", g_get_user_data_dir()}};
  return "window.__TOLVEN__ = " + info.dump(-1, ' ', false, json::error_handler_t::replace) + ";";
}

bool tracingStartup();
void traceStage(const char* stage);

// For the start-up benchmark, in the main page: the time of the animation frame after the
// first one that had the application's content in the document, so that content has been
// painted by then. WebKitGTK records no first-contentful-paint entry to use instead.
constexpr const char* kFirstPaintProbe = R"js(
window.__tolvenFirstPaint = new Promise((resolve) => {
  const frame = () => {
    if (!document.querySelector('#root > *')) return requestAnimationFrame(frame);
    requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now()));
  };
  requestAnimationFrame(frame);
});)js";

bool hasGpuRenderNode() {
  GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
  if (dri == nullptr) return false;
  bool found = false;
  while (const gchar* name = g_dir_read_name(dri)) {
    if (g_str_has_prefix(name, "renderD")) {
      found = true;
      break;
    }
  }
  g_dir_close(dri);
  return found;
}

// WebKit's DMABUF renderer hands each frame from the web process to this one as a GPU
// buffer. With no GPU render node at all (a virtual display such as Xvfb, a VM or a
// container without a GPU) Mesa renders in software either way, and there the DMABUF path
// measured about 80 MiB more and 0.7 s slower to first paint than WebKit's shared-memory
// path. So the shared-memory path is chosen only when no render node exists: any machine
// with a GPU keeps WebKit's own choice, and a choice the user made through WebKit's
// variables is left alone. It must be set before WebKit starts its first process and
// before any thread exists that could read the environment.
void preferSharedMemoryRendererWithoutGpu() {
  if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr || g_getenv("WEBKIT_FORCE_DMABUF_RENDERER") != nullptr)
    return;
  if (!hasGpuRenderNode()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

class LinuxHost final : public HostServices {
 public:
  explicit LinuxHost(const Options& options) : options_(options) {}

  std::optional<std::string> run();

  bool launchedMinimized() const override { return options_.minimized; }
  bool gameRunning() override { return isGameRunning(); }
  bool hasWindow(const std::string& label) const override { return find(label) != nullptr; }
  void emit(const std::string& event, const std::optional<std::string>& target, const json& payload) override;
  CommandResult window(const WindowRequest& request) override {
    return linux_host::applyWindowOp(find(request.label)->window, request);
  }
  void pickFolder(const FolderPick& pick, std::function<void(CommandResult)> done) override;

 private:
  const HostWindow* find(const std::string& label) const {
    for (const auto& w : windows_) {
      if (label == w.def->label) return &w;
    }
    return nullptr;
  }
  // Where the front end comes from: the embedded files, or the dev server in development.
  std::string pageOrigin() const { return options_.dev ? config::kDevServerUrl : linux_host::kAppOrigin; }
  std::string pageUri(const WindowDef& def) const { return pageOrigin() + def.page; }
  // WebKit's user-script patterns match hosts without ports, so the dev pattern is wider.
  std::string pagePattern() const {
    return options_.dev ? "http://localhost/*" : std::string(linux_host::kAppOrigin) + "*";
  }
  WebKitWebContext* createContext();
  void createWindows(WebKitWebContext* context);
  void setupStep();
  void startGameWatcher();
  void traceFirstPaint(WebKitWebView* view);

  static void onMainLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);

  Options options_;
  std::vector<HostWindow> windows_;
  bool overlayLoadStarted_ = false;
  bool firstPaintTraced_ = false;
};

void LinuxHost::emit(const std::string& event, const std::optional<std::string>& target, const json& payload) {
  const std::string script = "window.__TOLVEN__&&window.__TOLVEN__.dispatch&&window.__TOLVEN__.dispatch(" +
                             json(event).dump() + "," +
                             payload.dump(-1, ' ', false, json::error_handler_t::replace) + ")";
  for (const auto& w : windows_) {
    if (target && *target != w.def->label) continue;
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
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

WebKitWebContext* LinuxHost::createContext() {
  const std::string data = std::string(g_get_user_data_dir()) + "/" + config::kIdentifier;
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + config::kIdentifier;
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  static const std::string csp = buildCsp({config::kPresenceUrl, config::kTileUrl, config::kUpdateUrl,
                                           config::kReleaseDownloadUrl});
  linux_host::registerSchemes(context, kEmbeddedAssets, csp, pageOrigin(), *this);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, config::kProductName);
                       webkit_application_info_set_version(info, config::kVersionParts[0], config::kVersionParts[1],
                                                          config::kVersionParts[2]);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // The driver drives the main window's existing view instead of opening one.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer host) {
                                          return static_cast<LinuxHost*>(host)->find("main")->view;
                                        }),
                                        self);
                     }),
                     this);
  }
  return context;
}

void LinuxHost::createWindows(WebKitWebContext* context) {
  for (const auto& def : kWindows) {
    // The overlay shares the main window's web process: one process less to start and
    // to keep in memory, and the overlay page is small.
    WebKitWebView* related = windows_.empty() ? nullptr : windows_.front().view;
    std::string injected = injectedScript(def.label);
    if (related == nullptr && tracingStartup()) injected += kFirstPaintProbe;
    HostWindow w = linux_host::createHostWindow(def, context, related, injected, pagePattern(),
                                                options_.automation, options_.dev);
    // Closing hides: the process, its watcher and the pages' background work keep running.
    g_signal_connect(w.window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) {
                       gtk_widget_hide(widget);
                       return TRUE;
                     }),
                     nullptr);
    // window.close() from the page (or a driver closing the window) is a close request too.
    g_signal_connect(w.view, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                       gtk_widget_hide(gtk_widget_get_toplevel(GTK_WIDGET(view)));
                     }),
                     nullptr);
    windows_.push_back(w);
    if (related == nullptr) {
      // Start the main page at once: its web process starts while GTK builds the rest.
      g_signal_connect(w.view, "load-changed", G_CALLBACK(onMainLoadChanged), this);
      g_signal_connect(w.view, "load-failed", G_CALLBACK(onLoadFailed), this);
      webkit_web_view_load_uri(w.view, pageUri(def).c_str());
    }
  }
  for (const auto& w : windows_) {
    if (w.def->visible) gtk_widget_show(GTK_WIDGET(w.window));
    if (w.def->focusOnCreate) gtk_window_present(w.window);
  }
}

// WebKitGTK can mix up injected content between views of one context that start loading
// at the same moment, so the overlay loads only once the main page has finished.
void LinuxHost::onMainLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* host = static_cast<LinuxHost*>(self);
  static constexpr const char* kStages[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
  traceStage(kStages[event]);
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (!host->overlayLoadStarted_) {
    host->overlayLoadStarted_ = true;
    const HostWindow& overlay = *host->find("overlay");
    webkit_web_view_load_uri(overlay.view, host->pageUri(*overlay.def).c_str());
  }
  host->traceFirstPaint(view);
}

gboolean LinuxHost::onLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  std::fprintf(stderr, "tolven: could not load %s: %s\n", uri, error->message);
  onMainLoadChanged(view, WEBKIT_LOAD_FINISHED, self);
  return FALSE;
}

bool tracingStartup() {
  static const bool enabled = [] {
    const char* trace = std::getenv("TOLVEN_TRACE_STARTUP");
    return trace != nullptr && std::string_view(trace) == "1";
  }();
  return enabled;
}

// For the start-up benchmark: with TOLVEN_TRACE_STARTUP=1 the host prints the wall-clock
// time of each start-up stage and of the main page's first paint.
void traceStage(const char* stage) {
  if (!tracingStartup()) return;
  std::printf("tolven-trace %s-epoch-ms=%.1f\n", stage, static_cast<double>(g_get_real_time()) / 1000.0);
  std::fflush(stdout);
}


void LinuxHost::traceFirstPaint(WebKitWebView* view) {
  if (firstPaintTraced_ || !tracingStartup()) return;
  firstPaintTraced_ = true;
  static constexpr const char* kProbe = "return await window.__tolvenFirstPaint;";
  webkit_web_view_call_async_javascript_function(
      view, kProbe, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value == nullptr) return;
        std::printf("tolven-trace first-paint-epoch-ms=%.1f source=content-frame\n", jsc_value_to_double(value));
        std::fflush(stdout);
        g_object_unref(value);
      },
      nullptr);
}

void LinuxHost::startGameWatcher() {
  // The watcher never touches GTK: it hands each change to the main loop.
  std::thread([this] {
    GameState state;
    while (true) {
      if (const auto change = state.update(isGameRunning())) {
        struct Pending {
          LinuxHost* host;
          bool running;
        };
        g_idle_add(
            +[](gpointer data) {
              const auto* pending = static_cast<Pending*>(data);
              pending->host->emit("game", std::nullopt, json{{"running", pending->running}});
              delete pending;
              return G_SOURCE_REMOVE;
            },
            new Pending{this, *change});
      }
      std::this_thread::sleep_for(std::chrono::seconds(5));
    }
  }).detach();
}

void LinuxHost::setupStep() {
  // The tray icon and its menu are built here, first, once they exist.
  if (options_.minimized) {
    if (const HostWindow* main = find("main")) gtk_widget_hide(GTK_WIDGET(main->window));
  }
  startGameWatcher();
}

std::optional<std::string> LinuxHost::run() {
  preferSharedMemoryRendererWithoutGpu();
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
  // The main window's appearance is forced dark; the overlay has no frame to theme.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  traceStage("gtk-ready");
  createWindows(createContext());
  traceStage("windows-created");
  setupStep();

  auto quit = +[](gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
  gtk_main();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> runHost(const Options& options) {
  static LinuxHost host(options);  // lives until exit: the watcher thread refers to it
  return host.run();
}

}  // namespace tolven::platform
