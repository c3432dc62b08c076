// The size a picture file's header claims, read without the library, so
// that a file claiming an absurd size, or far more data than it holds, never
// reaches the library's reader.
#pragma once

#include "pictures/limits.h"
#include "pictures/reasons.h"

struct HeaderClaim {
   bool known = false;  // the header was recognised and holds a size
   long long w = 0;
   long long h = 0;
   // The smallest file the header allows: the header itself, and where the
   // format fixes them, the colour map and the least pixel data that fills
   // the claimed size (run-length packets of the longest kind). 0 when the
   // header is not recognised.
   long long leastBytes = 0;
   long long fileBytes = 0;
};

// The claim read from the start of the open file `fd` of `size` bytes, one
// for each format. A header these do not recognise gives an unknown claim:
// the library's reader then decides.
HeaderClaim bmp_claim(int fd, long long size);
HeaderClaim lbm_claim(int fd, long long size);
HeaderClaim pcx_claim(int fd, long long size);
HeaderClaim tga_claim(int fd, long long size);
HeaderClaim png_claim(int fd, long long size);

// Reason::None when a picture of the claimed size may be read, otherwise
// the reason it is refused: a file shorter than its header allows ends
// early.
Reason refuse_claim(const HeaderClaim &claim);
