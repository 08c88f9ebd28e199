#include "platform/allocator.h"

#include <malloc.h>

#include <algorithm>

namespace hv::platform {

void ShareAllocatorArenas(int arenas) {
#ifdef M_ARENA_MAX
  ::mallopt(M_ARENA_MAX, std::max(arenas, 1));
#else
  (void)arenas;  // an allocator without arenas per thread reserves nothing for them
#endif
}

}  // namespace hv::platform
