#include "windows.h"

#include <cstdio>
#include <string_view>

#include "navigation_policy.h"
#include "schemes.h"
#include "startup_trace.h"
#include "wayland.h"
#include "window_place.h"

namespace tolven::linux_host {
namespace {

// The overlay's load waits for the main page; kept for the process's life.
struct LoadOrder {
  WebKitWebView* overlay = nullptr;
  std::string overlayUri;
  bool overlayStarted = false;
  bool mainFinished = false;
};

// Both pages share one web process and its one main thread: the overlay's page would
// compete with the main page's first paint, so it loads once that has happened. A page
// that never paints still gets its overlay after a while.
constexpr guint kOverlayFallbackMs = 4000;

void startOverlay(LoadOrder* order) {
  if (order->overlayStarted || order->overlay == nullptr) return;
  order->overlayStarted = true;
  webkit_web_view_load_uri(order->overlay, order->overlayUri.c_str());
}

void onMainLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* order = static_cast<LoadOrder*>(data);
  static constexpr const char* kStages[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
  traceStage(kStages[event]);
  if (event != WEBKIT_LOAD_FINISHED || order->mainFinished) return;
  order->mainFinished = true;
  whenFirstPainted(view, [order](double at) {
    traceFirstPaint(at);
    startOverlay(order);
  });
  g_timeout_add(kOverlayFallbackMs, +[](gpointer data) {
    startOverlay(static_cast<LoadOrder*>(data));
    return G_SOURCE_REMOVE;
  }, order);
}

gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  std::fprintf(stderr, "tolven: could not load %s: %s\n", uri, error->message);
  onMainLoadChanged(view, WEBKIT_LOAD_FINISHED, data);
  return FALSE;
}

// Closing hides: the process, its watcher and the pages' background work keep running.
void applyCloseRule(const HostWindow& w) {
  g_signal_connect(w.window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) {
                     hideKeepingPlace(GTK_WINDOW(widget));
                     return TRUE;
                   }),
                   nullptr);
  // window.close() from the page (or a driver closing the window) is a close request too.
  g_signal_connect(w.view, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                     hideKeepingPlace(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
                   }),
                   nullptr);
}

}  // namespace

std::vector<HostWindow> createWindows(WebKitWebContext* context, const PageSetup& setup) {
  std::vector<HostWindow> windows;
  auto* order = new LoadOrder;
  for (const auto& def : kWindows) {
    // The overlay shares the main window's web process: one process less to start and
    // to keep in memory, and the overlay page is small.
    WebKitWebView* related = windows.empty() ? nullptr : windows.front().view;
    PageInfo info = setup.info;
    info.label = def.label;
    std::string injected = injectedScript(info);
    if (related == nullptr) injected += kFirstPaintProbe;
    HostWindow w = createHostWindow(def, context, related, injected, setup.pattern, setup.automation, setup.dev);
    if (setup.overlayLayerShell && std::string_view(def.label) == "overlay") makeOverlayLayerSurface(w.window);
    applyCloseRule(w);
    attachCommandChannel(w.view);
    installNavigationPolicy(w.view, setup.origin);
    windows.push_back(w);
    const std::string uri = setup.origin + def.page;
    if (related == nullptr) {
      // Start the main page at once: its web process starts while GTK builds the rest.
      g_signal_connect(w.view, "load-changed", G_CALLBACK(onMainLoadChanged), order);
      g_signal_connect(w.view, "load-failed", G_CALLBACK(onLoadFailed), order);
      webkit_web_view_load_uri(w.view, uri.c_str());
    } else if (order->overlay == nullptr) {
      order->overlay = w.view;
      order->overlayUri = uri;
    }
  }
  for (const auto& w : windows) {
    // Iconified before its first show, the window is mapped minimised and never flashes up.
    const bool iconified = setup.mainIconified && w.view == windows.front().view;
    if (iconified) gtk_window_iconify(w.window);
    if (w.def->visible) gtk_widget_show(GTK_WIDGET(w.window));
    if (w.def->focusOnCreate && !iconified) gtk_window_present(w.window);
  }
  return windows;
}

}  // namespace tolven::linux_host
