// Large pixel buffers backed by huge pages where the system offers them:
// one page fault per 2 MiB rather than per 4 KiB, which is much of the cost
// of first touching a picture of many megapixels.
#pragma once

#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

// Asks the system (madvise MADV_HUGEPAGE) to back the whole 2 MiB pieces of
// [start, start + bytes) with huge pages. Best done before the memory is
// first touched. A hint only: nothing changes where it is refused, and
// buffers under 4 MiB are left alone.
inline void prefer_huge_pages(void *start, size_t bytes)
{
   const uintptr_t huge = uintptr_t{2} << 20;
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
