// TGA files: what the format's entry (pictures/formats/tga.cpp) is made of
// that the tests reach on its own: the repair of files in forms the
// library's reader gets wrong, rewritten in memory into ones it reads
// correctly.
#pragma once

#include <cstdint>
#include <vector>

#include "pictures/reasons.h"

// Checks a TGA file held in memory, and where the library's reader would
// misread it, writes the same picture into `out` in a form the reader takes
// as it should:
// - an image type with bits set besides the kind (1, 2 or 3) and the
//   run-length bit (8), such as 138 or 27, is refused as damaged, and a
//   16-bit grey picture as a kind not supported (Reason::TgaGrey16);
// - a colour map of 15 or 16-bit entries (netpbm's ppmtotga -cmap16 writes
//   15), which the reader skips or reads without their lowest bits, is
//   written as 24-bit entries, each 5-bit component c becoming c * 255 / 31
//   rounded down, as netpbm reads it;
// - run-length packets that run from one row into the next (the TGA
//   format allows them; the reader takes each row's packets apart
//   and loses its place) are cut at the row's end;
// - rows stored right to left (descriptor bit 0x10, which the reader
//   ignores) are turned round, and the bit cleared;
// - without `ownDepth` (the picture is to be brought down to 8 bits), 15 or
//   16-bit true-colour pixels are written as 24-bit ones, widened as the
//   colour map's entries are, where the library would repeat their top
//   bits.
// Run-length data that stops before the picture's last pixel gives
// Reason::EndsEarly, a packet that runs past it Reason::Damaged. A file the
// reader refuses anyway (a kind or a pixel size it does not take) is left
// to it. Returns false with the reason, or true with `*rewritten` telling
// whether `out` holds the file to read in place of `file`. Only memory
// exhaustion throws (std::bad_alloc).
bool repair_tga(const std::vector<uint8_t> &file, bool ownDepth, std::vector<uint8_t> *out,
                bool *rewritten, Reason *reason);
