#include "startup_trace.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tolven::linux_host {

// The time of the animation frame after the first one that had the application's content
// in the document, so that content has been painted by then. WebKitGTK records no
// first-contentful-paint entry to use instead.
const char* const kFirstPaintProbe = R"js(
window.__tolvenFirstPaint = new Promise((resolve) => {
  const frame = () => {
    if (!document.querySelector('#root > *')) return requestAnimationFrame(frame);
    requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now()));
  };
  requestAnimationFrame(frame);
});)js";

bool tracingStartup() {
  static const bool enabled = [] {
    const char* trace = std::getenv("TOLVEN_TRACE_STARTUP");
    return trace != nullptr && std::string_view(trace) == "1";
  }();
  return enabled;
}

void traceStage(const char* stage) {
  if (!tracingStartup()) return;
  std::printf("tolven-trace %s-epoch-ms=%.1f\n", stage, static_cast<double>(g_get_real_time()) / 1000.0);
  std::fflush(stdout);
}

void traceFirstPaint(WebKitWebView* view) {
  static bool traced = false;
  if (traced || !tracingStartup()) return;
  traced = true;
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

}  // namespace tolven::linux_host
