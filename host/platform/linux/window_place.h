#pragma once

#include <gtk/gtk.h>

namespace tolven::linux_host {

// A hidden window comes back where the window manager chooses (openbox: the top-left
// corner), not where the user left it; these two keep its place across a hide.
// Remembers where `window` stands, then hides it.
void hideKeepingPlace(GtkWindow* window);
// Shows `window` where it stood when it was last hidden (or wherever it is, if never).
void showInPlace(GtkWindow* window);
// Drops the kept place: a window moved on purpose while hidden shows where it was moved to.
void forgetPlace(GtkWindow* window);

}  // namespace tolven::linux_host
