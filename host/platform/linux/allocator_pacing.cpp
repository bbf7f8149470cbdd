#include "allocator_pacing.h"

#include <dlfcn.h>

#include <cstdint>

namespace tolven::linux_host {

// The engine's allocator (libpas, inside libjavascriptcoregtk) exports its pacing as plain
// variables. They are looked up at run time, so that an engine without them leaves the
// program as it is rather than failing to load it.
bool paceAllocator(AllocatorPacing pacing) {
  auto* period = static_cast<double*>(::dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"));
  auto* hold = static_cast<std::uint64_t*>(::dlsym(RTLD_DEFAULT, "pas_scavenger_max_epoch_delta"));
  if (period == nullptr || hold == nullptr) return false;
  // The allocator's thread reads both on every wake; a late change takes effect there.
  *period = pacing.periodMs;
  *hold = static_cast<std::uint64_t>(pacing.holdMs * 1e6);  // nanoseconds
  return true;
}

}  // namespace tolven::linux_host
