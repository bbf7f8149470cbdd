// The floor under the host's start-up figures: a bare GTK window with one WebKitGTK view
// showing a trivial page, nothing of ours around it. It prints when the page's second
// animation frame with content ran, the way the host reports its own first paint, so
// tools/bench/host-startup can compare the two in one run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>floor</title>"
    "<style>html{background:#0f1526;color:#dfe2ea;font:14px sans-serif}</style></head>"
    "<body><div id=root><p>Floor</p></div></body></html>";

// Same probe as the host: the frame after the first one that had content in #root.
constexpr const char* kProbe = R"js(
return await new Promise((resolve) => {
  const frame = () => {
    if (!document.querySelector('#root > *')) return requestAnimationFrame(frame);
    requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now()));
  };
  requestAnimationFrame(frame);
});)js";

void onProbe(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::fprintf(stderr, "host-startup-floor: probe failed: %s\n", error ? error->message : "?");
    g_clear_error(&error);
    return;
  }
  std::printf("tolven-trace first-paint-epoch-ms=%.1f source=floor\n", jsc_value_to_double(value));
  std::fflush(stdout);
  g_object_unref(value);
}

// The same stage lines as the host's, so a start of each can be compared step by step.
void traceStage(const char* stage) {
  std::printf("tolven-trace %s-epoch-ms=%.1f\n", stage, static_cast<double>(g_get_real_time()) / 1000.0);
  std::fflush(stdout);
}

void onLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static constexpr const char* kStages[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
  traceStage(kStages[event]);
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, kProbe, -1, nullptr, nullptr, nullptr, nullptr, onProbe, nullptr);
}

bool hasGpuRenderNode() {
  GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
  if (dri == nullptr) return false;
  bool found = false;
  while (const gchar* name = g_dir_read_name(dri)) found = found || g_str_has_prefix(name, "renderD");
  g_dir_close(dri);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  // The host draws through shared memory when there is no GPU render node (Xvfb); the
  // floor must render the same way or the comparison is of two different paths.
  if (!hasGpuRenderNode()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);
  traceStage("gtk-ready");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1380, 860);
  gtk_window_set_title(GTK_WINDOW(window), "WebKit floor");
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  traceStage("windows-created");
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
