#pragma once

#include <gtk/gtk.h>

#include "core/host_services.h"

namespace tolven::linux_host {

// Carries out one permitted window operation; positions and sizes are physical pixels,
// GTK works in logical ones, so they are scaled by the window's scale factor.
CommandResult applyWindowOp(GtkWindow* window, const WindowRequest& request);

}  // namespace tolven::linux_host
