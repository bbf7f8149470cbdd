#pragma once

namespace tolven::linux_host {

// On a fatal signal, writes the signal and the stack of the thread that took it to stderr,
// then lets the signal end the process as it would have. A program that vanishes at a
// user's desk (or in a test run) otherwise leaves nothing to say where it broke.
void installCrashReport();

}  // namespace tolven::linux_host
