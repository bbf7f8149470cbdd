/*
 * Runs the Windows host: it claims the single instance, checks for the WebView2 runtime, creates a
 * hidden message window and one top-level window per window definition, then starts the web views,
 * the tray and a game watcher before entering the message loop. All page-facing work runs on the
 * main thread. Other code reaches it by posting messages to the hidden window, either a
 * heap-allocated task through later() or a game-state change from the watcher thread. The window
 * procedures find the host through the global set at the start of run(), and page windows are
 * matched to their entries in windows_ by handle.
 */
#include "windows_host.h"

#include <shobjidl.h>

#include <thread>

#include "app_config.h"
#include "core/csp.h"
#include "core/game_process.h"
#include "core/instance.h"
#include "core/update_commands.h"
#include "core/window_table.h"
#include "crash_log.h"
#include "embedded_assets.h"
#include "login_run_key.h"
#include "platform/host_platform.h"
#include "system.h"
#include "wide.h"

namespace tolven::win {
namespace {

using json = nlohmann::ordered_json;

constexpr UINT kRunLater = WM_APP + 3;
constexpr UINT kGameChanged = WM_APP + 4;
constexpr wchar_t kHostClass[] = L"TolvenHost";
constexpr wchar_t kPageClass[] = L"TolvenWindow";

WindowsHost* gHost = nullptr;

// Keeps the trailing backslash, so "C:\App\tolven.exe" gives "C:\App\"; a path without a backslash
// gives an empty string.
std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

// The data folder: %LOCALAPPDATA%\<identifier>. LOCALAPPDATA set elsewhere (as the tests
// do) is another data folder, and so another instance.
std::string dataFolder(const std::string& localData) {
  wchar_t value[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", value, MAX_PATH);
  // A zero result means the variable is unset, and a result of MAX_PATH or more is the size that
  // would have been needed; both fall back to the known folder.
  const std::string base = n > 0 && n < MAX_PATH ? narrow(value) : localData;
  return base + "\\" + config::kIdentifier;
}

// Without a console (a GUI start) the user sees a dialog; from a terminal, the text.
bool hasErrorStream() {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  // A GUI start has no usable standard error handle, or one whose file type is unknown, so the
  // text goes to a message box instead.
  return err != nullptr && err != INVALID_HANDLE_VALUE && GetFileType(err) != FILE_TYPE_UNKNOWN;
}

void tellUser(const std::string& text) {
  if (!hasErrorStream()) MessageBoxW(nullptr, widen(text).c_str(), L"Tolven", MB_OK | MB_ICONERROR);
}

}  // namespace

WebWindow* WindowsHost::find(const std::string& label) {
  for (auto& w : windows_) {
    // Returns the first window whose definition has this label, or null when none matches.
    if (label == w.state.def->label) return &w;
  }
  return nullptr;
}

const WebWindow* WindowsHost::find(const std::string& label) const {
  for (const auto& w : windows_) {
    if (label == w.state.def->label) return &w;
  }
  return nullptr;
}

bool WindowsHost::gameRunning() { return gameProcessRunning(); }

void WindowsHost::emit(const std::string& event, const std::optional<std::string>& target, const json& payload) {
  const std::string script = dispatchScript(event, payload);
  for (auto& w : windows_) {
    // With no target every window gets the event; with one, only the window of that label does.
    if (target && *target != w.state.def->label) continue;
    runScript(w, script);
  }
}

// The label is assumed to name an existing window, since the result of find is dereferenced
// directly.
CommandResult WindowsHost::window(const WindowRequest& request) { return applyWindowOp(find(request.label)->state, request); }

void WindowsHost::pickFolder(const FolderPick& pick, std::function<void(CommandResult)> done) {
  // The dialog runs its own loop: not inside WebView2's event handler that asked for it.
  later([this, pick, done = std::move(done)] {
    // Stays JSON null when the dialog cannot be created, is cancelled, or yields no file-system
    // path, and `done` is called in every case.
    json chosen = nullptr;
    IFileOpenDialog* dialog = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                   reinterpret_cast<void**>(&dialog)))) {
      FILEOPENDIALOGOPTIONS flags = 0;
      dialog->GetOptions(&flags);
      // The existing options are kept; the added flags restrict the choice to folders that exist
      // on disk.
      dialog->SetOptions(flags | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
      if (!pick.title.empty()) dialog->SetTitle(widen(pick.title).c_str());
      IShellItem* start = nullptr;
      if (pick.defaultPath &&
          SUCCEEDED(SHCreateItemFromParsingName(widen(*pick.defaultPath).c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(&start)))) {
        // The start folder is used only when the given path parses to a shell item; otherwise the
        // dialog picks its own.
        dialog->SetFolder(start);
        start->Release();
      }
      const WebWindow* main = find("main");
      // Parenting the dialog to the main window, when one exists, makes it modal to that window.
      if (SUCCEEDED(dialog->Show(main != nullptr ? main->state.hwnd : nullptr))) {
        IShellItem* item = nullptr;
        PWSTR path = nullptr;
        if (SUCCEEDED(dialog->GetResult(&item)) && SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
          chosen = narrow(path);
        }
        CoTaskMemFree(path);
        if (item != nullptr) item->Release();
      }
      dialog->Release();
    }
    done(CommandResult::json(chosen));
  });
}

CommandResult WindowsHost::launchAtLogin(LaunchAtLoginOp op) {
  return applyRunKey(widen(config::kProductName), executablePath(), op);
}

CommandResult WindowsHost::registerShortcut(const std::string& accelerator, const std::string& owner) {
  return hotKeys_.add(accelerator, owner);
}
CommandResult WindowsHost::unregisterShortcut(const std::string& accelerator) { return hotKeys_.remove(accelerator); }
CommandResult WindowsHost::unregisterAllShortcuts() { return hotKeys_.removeAll(); }

void WindowsHost::quit() {
  // Posted rather than called, so the handler that asked to quit returns before the loop sees
  // WM_QUIT.
  later([] { PostQuitMessage(0); });
}

void WindowsHost::showMainWindow() {
  WebWindow* main = find("main");
  if (main == nullptr) return;
  ShowWindow(main->state.hwnd, SW_SHOW);
  // SW_SHOW alone leaves a minimized window minimized, so a minimized window is also restored
  // before it is brought to the front.
  if (IsIconic(main->state.hwnd)) ShowWindow(main->state.hwnd, SW_RESTORE);
  SetForegroundWindow(main->state.hwnd);
}

void WindowsHost::later(std::function<void()> task) {
  // The task moves to the heap and its pointer travels in lparam; hostProc takes ownership and
  // deletes it after running it.
  PostMessageW(hostWindow_, kRunLater, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

LRESULT CALLBACK WindowsHost::hostProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Before run() sets the global, every message goes straight to the default procedure.
  WindowsHost* host = gHost;
  if (host != nullptr) {
    if (message == kRunLater) {
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    if (message == kGameChanged) {
      host->emit("game", std::nullopt, json{{"running", wparam != 0}});
      return 0;
    }
    // Messages that neither the tray nor the hot keys claim fall through to the default procedure.
    if (host->tray_.handle(message, wparam, lparam) || host->hotKeys_.handle(message, wparam)) return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK WindowsHost::pageProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WindowsHost* host = gHost;
  WebWindow* window = nullptr;
  if (host != nullptr) {
    // Messages sent while CreateWindowExW is still running arrive before the window is added to
    // windows_, so no entry matches and the size and limit handling is skipped.
    for (auto& w : host->windows_) {
      if (w.state.hwnd == hwnd) window = &w;
    }
  }
  switch (message) {
    case WM_CLOSE:
      // Closing hides: the process, the tray, the watcher and the pages keep running.
      ShowWindow(hwnd, SW_HIDE);
      return 0;
    case WM_SIZE:
      if (window != nullptr) fitWebView(*window);
      return 0;
    case WM_GETMINMAXINFO:
      if (window != nullptr) {
        // Minimum sizes are in 96-DPI units, so a minWidth of 400 becomes 600 physical pixels at
        // 144 DPI.
        const double scale = GetDpiForWindow(hwnd) / 96.0;
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize = {static_cast<LONG>(window->state.def->minWidth * scale),
                                  static_cast<LONG>(window->state.def->minHeight * scale)};
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

std::optional<std::string> WindowsHost::createWindows() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW host{};
  host.cbSize = sizeof host;
  host.lpfnWndProc = hostProc;
  host.hInstance = instance;
  host.lpszClassName = kHostClass;
  RegisterClassExW(&host);
  hostWindow_ = CreateWindowExW(0, kHostClass, L"Tolven host", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance,
                                nullptr);
  WNDCLASSEXW page{};
  page.cbSize = sizeof page;
  page.lpfnWndProc = pageProc;
  page.hInstance = instance;
  page.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  page.hIcon = LoadIconW(instance, L"TOLVEN");
  page.lpszClassName = kPageClass;
  RegisterClassExW(&page);
  // The host window is needed for later(), the tray and the hot keys, so nothing else starts
  // without it.
  if (hostWindow_ == nullptr) return "cannot create the host window: " + errorText(GetLastError());

  const UINT dpi = GetDpiForSystem();
  windows_.reserve(kWindows.size());  // the web views' handlers keep pointers into it
  for (const WindowDef& def : kWindows) {
    // Definitions give client sizes at 96 DPI: a width of 800 becomes 1200 at 144 DPI, before the
    // frame is added.
    RECT size{0, 0, MulDiv(def.width, static_cast<int>(dpi), 96), MulDiv(def.height, static_cast<int>(dpi), 96)};
    AdjustWindowRectExForDpi(&size, windowStyle(def), FALSE, windowExStyle(def), dpi);
    HWND hwnd = CreateWindowExW(windowExStyle(def), kPageClass, widen(def.title).c_str(), windowStyle(def),
                                CW_USEDEFAULT, CW_USEDEFAULT, size.right - size.left, size.bottom - size.top, nullptr,
                                nullptr, instance, nullptr);
    if (hwnd == nullptr) return "cannot create the window " + std::string(def.label) + ": " + errorText(GetLastError());
    // A layered window paints only once it has its attributes; the page's own alpha does the rest.
    if (def.transparent) SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
    WebWindow w;
    w.state = WindowState{&def, hwnd, def.alwaysOnTop, def.resizable};
    windows_.push_back(w);
  }
  return std::nullopt;
}

std::optional<std::string> WindowsHost::setupStep() {
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), L"TOLVEN");
  if (icon == nullptr) icon = LoadIconW(nullptr, IDI_APPLICATION);
  // The three tray actions show the main window, send the main page an overlay toggle, and quit.
  const std::string trayFailure =
      tray_.create(hostWindow_, icon, widen(config::kProductName),
                   {[this] { showMainWindow(); }, [this] { emit("overlay:toggle", std::string("main"), nullptr); },
                    [] { PostQuitMessage(0); }});
  if (!trayFailure.empty()) return trayFailure;
  // The main window starts hidden when the host was started minimized; the tray can still show it.
  if (const WebWindow* main = find("main"); main != nullptr && !options_.minimized) {
    ShowWindow(main->state.hwnd, SW_SHOW);
  }
  // The watcher never touches a window or a page: it posts each change to the main thread.
  std::thread([hwnd = hostWindow_] {
    GameState state;
    while (true) {
      // Polls every five seconds and posts only when update returns a value, with the new state as
      // 1 or 0 in wparam, which hostProc sends to the pages as the "game" event.
      if (const auto change = state.update(gameProcessRunning())) PostMessageW(hwnd, kGameChanged, *change ? 1 : 0, 0);
      Sleep(5000);
    }
  }).detach();
  return std::nullopt;
}

std::optional<std::string> WindowsHost::run() {
  // Set first so that the procedures of windows created below can reach the host.
  gHost = this;
  // Must come before any window is created, since it governs how new windows are scaled.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // The single-threaded apartment serves the COM file dialog that pickFolder opens on this thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const KnownFolders folders = knownFolders();
  const std::string data = dataFolder(folders.localData);
  installCrashLog(widen(data));

  switch (instance_.claim(instanceName(config::kIdentifier, data, folders.localData + "\\" + config::kIdentifier),
                          [this] { showMainWindow(); })) {
    // Only the first instance goes on; the other two roles end the run without an error.
    case SingleInstance::Role::First:
      break;
    case SingleInstance::Role::Forwarded:
      std::fprintf(stderr, "tolven: Tolven is already running; its main window was brought forward\n");
      return std::nullopt;
    case SingleInstance::Role::AlreadyRunning:
      std::fprintf(stderr, "tolven: Tolven is already running\n");
      return std::nullopt;
  }

  const WebViewRuntime runtime = findWebViewRuntime(folderOf(executablePath()));
  // Checked before any window exists, so a missing runtime ends the run with only the message.
  if (!runtime.problem.empty()) {
    const std::string message = runtimeMissingMessage(runtime.problem);
    tellUser(message);
    return message;
  }
  setBackupsFolder(folders.documents + "\\Tolven Backups");
  if (auto failure = createWindows()) return failure;
  hotKeys_.start(hostWindow_, [this](const std::string& owner, const std::string& shortcut, const char* state) {
    emit("__shortcut", owner, json{{"shortcut", shortcut}, {"state", state}});
  });

  // Built once per process, because it depends only on fixed configuration URLs.
  static const std::string csp =
      buildCsp({config::kPresenceUrl, config::kTileUrl, config::kUpdateUrl, config::kReleaseDownloadUrl});
  setup_.origin = options_.dev ? config::kDevServerUrl : kPageOrigin;
  setup_.assets = &kEmbeddedAssets;
  setup_.csp = csp;
  setup_.info = PageInfo{};
  setup_.info.name = config::kProductName;
  setup_.info.version = config::kVersion;
  setup_.info.identifier = config::kIdentifier;
  setup_.info.home = folders.home;
  setup_.info.documents = folders.documents;
  setup_.info.localData = folders.localData;
  setup_.dev = options_.dev;
  std::optional<std::string> webViewFailure;
  createWebViews(runtime, widen(data + "\\WebView2"), windows_, setup_, *this,
                 [&webViewFailure](std::optional<std::string> failure) {
                   if (failure) {
                     webViewFailure = failure;
                     // A web view failure ends the message loop with code 1; the failure is kept
                     // and reported once the loop has returned.
                     PostQuitMessage(1);
                   }
                 });
  if (auto failure = setupStep()) return failure;

  MSG msg;
  // GetMessageW returns 0 on WM_QUIT and -1 on error; both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (webViewFailure) tellUser(*webViewFailure);
  return webViewFailure;
}

}  // namespace tolven::win

namespace tolven::platform {

std::optional<std::string> runHost(const Options& options) {
  // A function-local static, so the host is built on the first call and lives until the process
  // exits, as the window procedures expect through the global.
  static win::WindowsHost host(options);
  return host.run();
}

}  // namespace tolven::platform
