// LBM files: what the format's entry (pictures/formats/lbm.cpp) is made of
// that the tests reach on its own: the file put in the form the library's
// reader takes.
#pragma once

#include <cstdint>
#include <vector>

#include "pictures/limits.h"
#include "pictures/reasons.h"

// Brings an IFF picture (FORM ILBM or PBM) held in memory into the form the
// library's LBM reader takes, and checks that what the reader then reads
// lies inside the file.
// - The reader reads a colour map (CMAP chunk) as whole 3-byte entries and
//   takes the next byte for the start of the next chunk, so a colour map
//   with a remainder, or of odd length with its pad byte (netpbm writes 5
//   colours as 15 bytes and a pad), is cut to its whole entries.
// - An ILBM with a mask plane (BMHD masking 1, as paint programs store
//   brushes) has that plane's row dropped behind each row's planes.
// - The reader then goes through the chunks as it does (the pixel rows of
//   the BODY as many as the header's size calls for, uncompressed or
//   ByteRun1); when that would take it past the end of the file, `file` is
//   left as it was and the result is false with Reason::EndsEarly, and when
//   the rows run on past the BODY chunk into what follows it, false with
//   Reason::Damaged. When it would find the end of the file
//   before both a colour map and the pixels, the result is false with
//   Reason::EndsEarly where the FORM claims more bytes than the file holds,
//   and Reason::Damaged otherwise.
// - A file without a colour map (no CMAP chunk) is grey, as netpbm reads
//   it: it is given a colour map of 2^planes grey levels, entry i being
//   i * 255 / (2^planes - 1) rounded down, right behind the BMHD.
// - An ILBM the reader would misread is refused first: of 0 planes or 128 to
//   255 (the reader takes a signed byte and makes up the picture) with
//   Reason::Damaged; in hold-and-modify colours with Reason::IlbmHam; of
//   direct colour with Reason::IlbmDirect; of 9 to 127 planes with
//   Reason::IlbmDeep.
// - A plane's row with bits set past its last pixel, in the padding to 16
//   bits that the format leaves free, has them cleared: the reader writes
//   a pixel for each past the row's end, and past the picture on its last
//   row.
// A file whose header the reader refuses otherwise (no FORM, no ILBM or
// PBM, no 20-byte BMHD first, a PBM of more than 8 planes, an unknown
// compression) is left as it is for the reader to refuse, and the result is
// true.
bool rewrite_lbm(std::vector<uint8_t> &file, Reason *reason);

// The most rewrite_lbm makes a file grow: a colour map of 256 entries, and
// 8 bytes for each row of each of the tallest picture's 8 planes.
const long long kLbmRewriteGrowth = 8 + 3 * 256 + 8 * 8 * kMaxPictureSide;
