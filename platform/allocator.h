// How the C library's allocator serves the program's threads.
#pragma once

namespace hv::platform {

// Where the process's address space is limited (ulimit -v), lets every
// thread that allocates from now on share at most `arenas` of the
// allocator's arenas (at least one). A thread with an arena of its own
// reserves tens of MiB of address space for it, which under such a limit
// runs out long before memory does; without one the reservation costs
// nothing, and threads with arenas of their own do not wait on each
// other's. Takes effect for threads that have not allocated yet, so it
// comes before they start.
void ShareAllocatorArenasUnderALimit(int arenas);

}  // namespace hv::platform
