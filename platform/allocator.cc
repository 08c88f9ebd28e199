#include "platform/allocator.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>

namespace hv::platform {

void ShareAllocatorArenasUnderALimit(int arenas) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
#ifdef M_ARENA_MAX
  ::mallopt(M_ARENA_MAX, std::max(arenas, 1));
#else
  (void)arenas;  // an allocator without arenas per thread reserves nothing for them
#endif
}

}  // namespace hv::platform
