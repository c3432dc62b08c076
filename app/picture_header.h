// The size a picture file's header claims, read without the library, so
// that a file claiming an absurd size, or far more data than it holds, never
// reaches the library's reader.
#pragma once

#include <string>

const long long kMaxPictureSide = 16384;
const long long kMaxPicturePixels = 1LL << 28;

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

// Reads the claim from the start of the open file `fd`, for the format named
// by the lower-cased extension `ext`. A header this does not recognise gives
// an unknown claim: the library's reader then decides.
HeaderClaim read_header_claim(int fd, const std::string &ext);

// "" when a picture of the claimed size may be read, otherwise the reason
// it is refused: a file shorter than its header allows ends early.
std::string refuse_claim(const HeaderClaim &claim);
