#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/assets.h"
#include "core/host_services.h"
#include "core/page_scripts.h"
#include "window_ops.h"

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

namespace tolven::win {

// The pages' private origin. WebView2 has no custom schemes before a later runtime, so
// the pages live on a host name that resolves nowhere and whose every request the
// resource hook answers from the embedded files; the page's host commands that answer
// bytes are POSTs to kIpcPath on the same origin.
inline constexpr const char* kPageOrigin = "https://tolven.localhost/";
inline constexpr const char* kIpcPath = "/__ipc/";

struct WebWindow {
  WindowState state;
  ICoreWebView2Controller* controller = nullptr;
  ICoreWebView2* view = nullptr;
};

struct PageSetup {
  std::string origin;  // kPageOrigin, or the dev server's
  const AssetTable* assets = nullptr;
  std::string csp;
  PageInfo info;
  bool dev = false;
};

// WebView2's loader, loaded from the program's folder at run time, so that a missing
// loader or runtime becomes a clear message rather than a failed start.
struct WebViewRuntime {
  HMODULE loader = nullptr;
  std::string version;  // the runtime's, when one was found
  std::string problem;  // why none can be used
};
WebViewRuntime findWebViewRuntime(const std::wstring& programFolder);

// The message the user sees when the runtime is missing: names it and where to get it.
std::string runtimeMissingMessage(const std::string& problem);

// Creates the shared environment and a web view in each window, wires the resource hook,
// the navigation policy and the command channel, and loads each window's page. `done`
// runs once, on the main thread, with the failure if any.
void createWebViews(const WebViewRuntime& runtime, const std::wstring& userDataFolder, std::vector<WebWindow>& windows,
                    const PageSetup& setup, HostServices& host, std::function<void(std::optional<std::string>)> done);

// Keeps the web view filling its window's client area.
void fitWebView(WebWindow& window);

// Runs `script` in the window's page (events from the host).
void runScript(WebWindow& window, const std::string& script);

}  // namespace tolven::win
