#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace tolven::linux_host {

// Added to the main page's injected script: a promise of the time of the animation frame
// after the first one that had the application's content in the document.
extern const char* const kFirstPaintProbe;

// Runs `done` once the main page has painted its first content, with the epoch time in
// milliseconds of that frame, or with a negative time when the page cannot tell (it
// failed to load, or the script could not run).
void whenFirstPainted(WebKitWebView* view, std::function<void(double epochMs)> done);

// For the start-up benchmark: with TOLVEN_TRACE_STARTUP=1 the host prints the wall-clock
// time of each start-up stage and of the main page's first paint.
bool tracingStartup();
void traceStage(const char* stage);
void traceFirstPaint(double epochMs);

}  // namespace tolven::linux_host
