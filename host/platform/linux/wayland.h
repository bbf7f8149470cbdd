#pragma once

#include <gtk/gtk.h>

namespace tolven::linux_host {

// On a Wayland session GTK 3 would open its windows as plain Wayland toplevels, where
// keep-above and moving a window do nothing: the overlay would neither stay over the game
// nor come back where the user put it. Where the compositor offers the layer-shell
// protocol (wlroots compositors such as Sway, Hyprland, river, labwc and Wayfire; KDE
// Plasma) the overlay becomes a layer surface; where it does not (GNOME, Weston) the
// program runs through XWayland, where both work. Called before GTK starts; a backend the
// user chose with GDK_BACKEND stands.
void chooseDisplayBackend();

// After GTK started: whether the overlay is to be a layer surface.
bool overlayOnLayerShell();

// Makes `window` a layer surface on the overlay layer: above every normal window, on
// every workspace, placed by its margins from the monitor's top-left corner and never
// taking the keyboard. Before the window is realised.
void makeOverlayLayerSurface(GtkWindow* window);

// Layer surfaces are placed by margins on a monitor, not by window positions; these two
// take and give the top-left corner in logical screen coordinates. False for a window that
// is not a layer surface.
bool layerSurfaceMove(GtkWindow* window, int x, int y);
bool layerSurfacePosition(GtkWindow* window, int* x, int* y);

}  // namespace tolven::linux_host
