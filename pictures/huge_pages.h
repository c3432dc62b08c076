// Large pixel buffers backed by huge pages where the system offers them:
// one page fault per 2 MiB rather than per 4 KiB, which is much of the cost
// of first touching a picture of many megapixels.
#pragma once

#include <cstddef>

// Asks the system (madvise MADV_HUGEPAGE) to back the whole 2 MiB pieces of
// [start, start + bytes) with huge pages. Best done before the memory is
// first touched. A hint only: nothing changes where it is refused, and
// buffers under 4 MiB are left alone.
void prefer_huge_pages(void *start, size_t bytes);
