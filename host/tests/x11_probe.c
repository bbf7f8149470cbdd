/* What the end-to-end tests ask of the X server, where no window manager runs:
 *
 *   tolven-x11-probe close <title>   send the window titled <title> a window manager's
 *                                    close request (a WM_DELETE_WINDOW client message)
 *   tolven-x11-probe props <title>   print that window's depth, size, decoration hint and
 *                                    _NET_WM_STATE atoms as one JSON object
 *   tolven-x11-probe input <title>   print the rectangles of that window's input shape
 *                                    (where it takes the pointer) as JSON [[x, y, w, h], ...]
 *   tolven-x11-probe image <title>   write that window's own pixels, alpha included, to
 *                                    stdout as a PAM image (RGB_ALPHA)
 *   tolven-x11-probe composited      print true when a compositing manager runs (it owns the
 *                                    selection _NET_WM_CM_S<screen>), else false
 *   tolven-x11-probe screen <x,y,w,h>  write that part of the screen as the user sees it
 *                                    (composited, alpha 255) as a PAM image
 *
 * xwininfo -shape shows only the bounding and clip shapes, not the input shape.
 */
#include <X11/extensions/shape.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

/* Only shown windows: GTK also names its hidden client-leader window after the application. */
static Window findByTitle(Display* display, Window root, const char* title) {
  Window parent, *children = NULL, found = 0;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = NULL;
    XWindowAttributes attributes;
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

static void sendClose(Display* display, Window window) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
}

static void printProps(Display* display, Window window) {
  XWindowAttributes attributes;
  XGetWindowAttributes(display, window, &attributes);
  printf("{\"depth\":%d,\"width\":%d,\"height\":%d", attributes.depth, attributes.width, attributes.height);

  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  /* _MOTIF_WM_HINTS: flags, functions, decorations, ...; decorations count when flag 2 is set. */
  const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  int decorated = 1;
  if (XGetWindowProperty(display, window, motif, 0, 5, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success && data != NULL) {
    const long* hints = (const long*)data;
    if (count >= 3 && (hints[0] & 2)) decorated = hints[2] != 0;
    XFree(data);
    data = NULL;
  }
  printf(",\"decorated\":%s,\"state\":[", decorated ? "true" : "false");

  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success && data != NULL) {
    const Atom* atoms = (const Atom*)data;
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display, atoms[i]);
      printf("%s\"%s\"", i ? "," : "", name);
      XFree(name);
    }
    XFree(data);
  }
  printf("]}\n");
}

static void printInputShape(Display* display, Window window) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
  printf("[");
  for (int i = 0; i < count; ++i) {
    printf("%s[%d,%d,%d,%d]", i ? "," : "", rects[i].x, rects[i].y, rects[i].width, rects[i].height);
  }
  printf("]\n");
  if (rects != NULL) XFree(rects);
}

/* XGetImage answers in the server's byte order and pixel layout; each pixel is read
 * through the visual's masks so the output is plain RGBA whatever the layout. A window of
 * depth 32 keeps its alpha in the bits the colour masks leave over. */
static int writeImage(Display* display, Drawable drawable, Visual* visual, int depth, int x, int y, unsigned w,
                      unsigned h) {
  XImage* image = XGetImage(display, drawable, x, y, w, h, AllPlanes, ZPixmap);
  if (image == NULL) {
    fprintf(stderr, "cannot read the pixels\n");
    return 1;
  }
  const unsigned long masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
  const unsigned long alphaMask = depth == 32 ? ~(masks[0] | masks[1] | masks[2]) & 0xffffffffUL : 0;
  printf("P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", w, h);
  for (unsigned row = 0; row < h; ++row) {
    for (unsigned col = 0; col < w; ++col) {
      const unsigned long pixel = XGetPixel(image, (int)col, (int)row);
      unsigned char out[4];
      for (int c = 0; c < 3; ++c) {
        int shift = 0;
        while (shift < 32 && !((masks[c] >> shift) & 1)) ++shift;
        out[c] = (unsigned char)((pixel & masks[c]) >> shift);
      }
      if (alphaMask) {
        int shift = 0;
        while (shift < 32 && !((alphaMask >> shift) & 1)) ++shift;
        out[3] = (unsigned char)((pixel & alphaMask) >> shift);
      } else {
        out[3] = 255;
      }
      fwrite(out, 1, 4, stdout);
    }
  }
  XDestroyImage(image);
  return 0;
}

int main(int argc, char** argv) {
  const int composited = argc == 2 && strcmp(argv[1], "composited") == 0;
  const int known = composited || (argc == 3 && (strcmp(argv[1], "close") == 0 || strcmp(argv[1], "props") == 0 ||
                                  strcmp(argv[1], "input") == 0 || strcmp(argv[1], "image") == 0 ||
                                  strcmp(argv[1], "screen") == 0));
  if (!known) {
    fprintf(stderr, "usage: %s close|props|input|image <window title>, %s screen <x,y,w,h>, or %s composited\n",
            argv[0], argv[0], argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  if (composited) {
    char name[32];
    snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(display));
    printf("%s\n", XGetSelectionOwner(display, XInternAtom(display, name, False)) != None ? "true" : "false");
    XCloseDisplay(display);
    return 0;
  }
  if (strcmp(argv[1], "screen") == 0) {
    int x = 0, y = 0;
    unsigned w = 0, h = 0;
    if (sscanf(argv[2], "%d,%d,%u,%u", &x, &y, &w, &h) != 4 || w == 0 || h == 0) {
      fprintf(stderr, "bad rectangle \"%s\"\n", argv[2]);
      XCloseDisplay(display);
      return 2;
    }
    const int screen = DefaultScreen(display);
    const int status = writeImage(display, RootWindow(display, screen), DefaultVisual(display, screen), 24, x, y, w, h);
    XCloseDisplay(display);
    return status;
  }
  const Window window = findByTitle(display, DefaultRootWindow(display), argv[2]);
  if (!window) {
    fprintf(stderr, "no shown window titled \"%s\"\n", argv[2]);
    XCloseDisplay(display);
    return 1;
  }
  if (strcmp(argv[1], "close") == 0) {
    sendClose(display, window);
  } else if (strcmp(argv[1], "input") == 0) {
    printInputShape(display, window);
  } else if (strcmp(argv[1], "image") == 0) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    const int status = writeImage(display, window, attributes.visual, attributes.depth, 0, 0,
                                  (unsigned)attributes.width, (unsigned)attributes.height);
    XCloseDisplay(display);
    return status;
  } else {
    printProps(display, window);
  }
  XCloseDisplay(display);
  return 0;
}
