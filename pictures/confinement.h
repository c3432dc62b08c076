// Reading a picture file in a fresh, confined process, so that a hostile
// file can at worst crash or stall that process.
#pragma once

#include <allegro.h>

#include <string>

#include "pictures/decoder.h"
#include "pictures/reasons.h"

// To be called first thing in main(). In a process started as a picture
// decoder it decodes, writes the answer and ends the process; otherwise it
// returns -1 at once.
int run_decoder_if_requested(int argc, char **argv);

// Decodes the picture open as `fd` (its name `path` tells the format) in a
// decoder process whose time and memory are bounded by `claimedPixels` (0
// when the header's claim is unknown), the reader starting from `start` as
// decode_picture_from does. Returns the 8-bit picture (for the Colour role a
// 32-bit one, each pixel makecol32 of its colour), with the palette
// entries the file defines in `entries` (its pixels left empty); null on
// failure with the reason and, where there is one, its detail (the system
// call for Reason::Confined: a fault of this program, whatever the file
// holds). The decoder is killed if the calling thread ends first, as it
// does when the process is killed.
BITMAP *decode_in_sandbox(const std::string &path, int fd, PictureRole role, long long claimedPixels,
                          const RGB *start, DecodedPicture *entries, Reason *reason,
                          std::string *detail);

// The most memory a decoder process may take for a picture whose header
// claims `claimedPixels` (0 when unknown): it holds the file's bytes, so no
// larger file can be decoded.
long long decoder_memory_bound(long long claimedPixels);
