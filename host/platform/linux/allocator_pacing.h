#pragma once

// Pacing of the JavaScript engine's memory allocator in the host's own process and in its
// web processes. Free of GTK and WebKit headers: the web process module shares it.

namespace tolven::linux_host {

struct AllocatorPacing {
  /** How often the allocator's background thread wakes while it has memory to give back. */
  double periodMs;
  /** How long a freed page stays with the process before it goes back to the system. */
  double holdMs;
};

// While the user plays, the main page and the overlay do a little work every second or two.
// With the allocator's own pacing (a wake every 100 ms, pages given back after 300 ms) each
// of those moments frees pages that are returned to the system before the next moment asks
// for them again: a madvise, a TLB shoot-down on every core and fresh page faults each time,
// plus ten wakes a second in each process. Holding freed pages a little longer than the
// pages' work cycle lets them be reused instead; the cost is at most a few seconds' worth
// of freed pages held back.
inline constexpr AllocatorPacing kAllocatorPacing{1000, 3000};

/** Applies `pacing` to the allocator of the JavaScript engine loaded in this process.
 *  False when no such allocator (or none with these settings) is loaded; nothing changes. */
bool paceAllocator(AllocatorPacing pacing);

}  // namespace tolven::linux_host
