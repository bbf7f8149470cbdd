#pragma once

#include <webkit2/webkit2.h>

namespace tolven::linux_host {

// For the start-up benchmark: with TOLVEN_TRACE_STARTUP=1 the host prints the wall-clock
// time of each start-up stage and of the main page's first paint.
bool tracingStartup();
void traceStage(const char* stage);

// Added to the main page's injected script while tracing: records the first paint.
extern const char* const kFirstPaintProbe;

// Prints the main page's first paint once, when it is known.
void traceFirstPaint(WebKitWebView* view);

}  // namespace tolven::linux_host
