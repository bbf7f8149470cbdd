#include "renderer.h"

#include <glib.h>

namespace tolven::linux_host {
namespace {

bool hasGpuRenderNode() {
  GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
  if (dri == nullptr) return false;
  bool found = false;
  while (const gchar* name = g_dir_read_name(dri)) {
    if (g_str_has_prefix(name, "renderD")) {
      found = true;
      break;
    }
  }
  g_dir_close(dri);
  return found;
}

}  // namespace

// WebKit's DMABUF renderer hands each frame from the web process to this one as a GPU
// buffer. With no GPU render node at all (a virtual display such as Xvfb, a VM or a
// container without a GPU) Mesa renders in software either way, and there the DMABUF path
// measured about 80 MiB more and 0.7 s slower to first paint than WebKit's shared-memory
// path. So the shared-memory path is chosen only when no render node exists: any machine
// with a GPU keeps WebKit's own choice, and a choice the user made through WebKit's
// variables is left alone.
void preferSharedMemoryRendererWithoutGpu() {
  if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr || g_getenv("WEBKIT_FORCE_DMABUF_RENDERER") != nullptr)
    return;
  if (!hasGpuRenderNode()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

}  // namespace tolven::linux_host
