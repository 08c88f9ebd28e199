// How the C library's allocator serves the program's threads.
#pragma once

namespace hv::platform {

// Lets every thread that allocates from now on share at most `arenas` of
// the allocator's arenas (at least one). A thread with an arena of its own
// reserves tens of MiB of address space for it, which under a limit on the
// address space (ulimit -v) runs out long before memory does. Takes effect
// for threads that have not allocated yet, so it comes before they start.
void ShareAllocatorArenas(int arenas);

}  // namespace hv::platform
