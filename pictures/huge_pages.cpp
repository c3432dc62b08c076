/*
 * Rounds the buffer inward to 2 MiB boundaries and advises the kernel about what lies between,
 * keeping errno as it was.
 */
#include "pictures/huge_pages.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

void prefer_huge_pages(void *start, size_t bytes)
{
   const uintptr_t huge = uintptr_t{2} << 20;
   // From 4 MiB up, a whole aligned piece fits wherever the buffer starts.
   if (!start || bytes < 2 * huge)
      return;
   const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + huge - 1) & ~(huge - 1);
   const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(huge - 1);
   if (to > from) {
      const int saved = errno;
      madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
      errno = saved;
   }
}
