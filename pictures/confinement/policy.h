// What a decoder process may do: its bounds and the one function that puts
// them and the rest of its confinement in place.
#pragma once

#include "pictures/confinement/protocol.h"

// The bounds a decoder process runs under for a claimed pixel count (0 when
// the header's claim is unknown).
struct DecodeLimits {
   long long cpuSeconds;
   long long addressSpaceBytes;
   long long wallSeconds;  // kept by the loading process
};
DecodeLimits decode_limits(long long claimedPixels);

// Confines the calling process for good, once it holds the picture file and
// has set up the library and its signal handlers. `memoryFileBytes` is what
// it may write to a file: 0, or for a reader that reads only from a file
// name (`byName`), the size of the memory file it hands that reader.
// False, with `*failure` saying why, when a part cannot be put in place.
bool confine_decoder(long long claimedPixels, bool byName, long long memoryFileBytes, Failure *failure);
