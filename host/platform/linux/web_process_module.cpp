// Loaded by WebKit into each of the host's web processes (the host names this module's
// folder to its web context), where the host's own code cannot otherwise run.
#include <webkit2/webkit-web-extension.h>

#include "allocator_pacing.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  tolven::linux_host::paceAllocator(tolven::linux_host::kAllocatorPacing);
}
