/* Asks a top-level window, found by its title, to close the way a window manager does:
 * a WM_DELETE_WINDOW client message. Used by the end-to-end tests, where no window
 * manager runs.
 *
 *   tolven-close-request <window title>
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

static Window findByTitle(Display* display, Window root, const char* title) {
  Window parent, *children = NULL, found = 0;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = NULL;
    XWindowAttributes attributes;
    /* Only a shown window: GTK also names its hidden client-leader window after the application. */
    const int shown = XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable;
    if (shown && XFetchName(display, children[i], &name) && name != NULL) {
      if (strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
    if (!found) found = findByTitle(display, children[i], title);
  }
  if (children != NULL) XFree(children);
  return found;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <window title>\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const Window window = findByTitle(display, DefaultRootWindow(display), argv[1]);
  if (!window) {
    fprintf(stderr, "no window titled \"%s\"\n", argv[1]);
    XCloseDisplay(display);
    return 1;
  }
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XCloseDisplay(display);
  return 0;
}
