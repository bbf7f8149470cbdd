/*
 * Times start-up for a benchmark. traceStage prints a wall-clock stamp per stage when the
 * environment switch is on. whenFirstPainted awaits the promise that kFirstPaintProbe leaves in
 * the page and hands its time to a callback, which can pass it to traceFirstPaint. The probe must
 * already have run in the page; otherwise the await yields undefined and the callback gets -1.
 */
#include "startup_trace.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace tolven::linux_host {

// WebKitGTK records no first-contentful-paint entry, so the page watches its own frames.
const char* const kFirstPaintProbe = R"js(
window.__tolvenFirstPaint = new Promise((resolve) => {
  const frame = () => {
    if (!document.querySelector('#root > *')) return requestAnimationFrame(frame);
    requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now()));
  };
  requestAnimationFrame(frame);
});)js";

// The callback is moved to the heap so it can ride through the C callback as user data; the
// unique_ptr there takes it back and frees it after the one call, on success and on failure alike.
void whenFirstPainted(WebKitWebView* view, std::function<void(double epochMs)> done) {
  static constexpr const char* kWait = "return await window.__tolvenFirstPaint;";
  webkit_web_view_call_async_javascript_function(
      view, kWait, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(double)>> done(static_cast<std::function<void(double)>*>(data));
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        // -1 means "cannot tell"; traceFirstPaint ignores negative times.
        double at = -1;
        if (value != nullptr) {
          if (jsc_value_is_number(value)) at = jsc_value_to_double(value);
          g_object_unref(value);
        }
        (*done)(at);
      },
      new std::function<void(double)>(std::move(done)));
}

bool tracingStartup() {
  // Read once, on the first call; only the exact value "1" enables tracing, so "true" or "yes" do
  // not.
  static const bool enabled = [] {
    const char* trace = std::getenv("TOLVEN_TRACE_STARTUP");
    return trace != nullptr && std::string_view(trace) == "1";
  }();
  return enabled;
}

void traceStage(const char* stage) {
  if (!tracingStartup()) return;
  // g_get_real_time gives microseconds since the epoch; 5123456 µs prints as 5123.5.
  std::printf("tolven-trace %s-epoch-ms=%.1f\n", stage, static_cast<double>(g_get_real_time()) / 1000.0);
  std::fflush(stdout);
}

void traceFirstPaint(double epochMs) {
  // Only the first usable time is printed. A negative time or disabled tracing leaves the flag
  // unset, so a later valid time still prints.
  static bool traced = false;
  if (traced || !tracingStartup() || epochMs < 0) return;
  traced = true;
  std::printf("tolven-trace first-paint-epoch-ms=%.1f source=content-frame\n", epochMs);
  std::fflush(stdout);
}

}  // namespace tolven::linux_host
