#pragma once

namespace tolven::linux_host {

// Picks WebKit's shared-memory renderer on machines without a GPU render node. Must run
// before WebKit starts its first process and before any other thread exists.
void preferSharedMemoryRendererWithoutGpu();

}  // namespace tolven::linux_host
