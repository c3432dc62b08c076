// Picture files gone through byte by byte as the library's PCX and LBM
// readers go through them, without the readers, to tell where the data
// they read ends. The readers take whatever a read past the end gives them
// and carry on, so a file cut short would otherwise load as a picture made
// up for the missing part.
#pragma once

#include <cstdint>
#include <vector>

#include "pictures/reasons.h"

// How many times the library's PCX reader asks for a byte at the end of
// `file` when the file holds all the pixels its header calls for: once
// where it looks behind the pixels of an 8-bit picture for the 256-colour
// palette and finds none, otherwise never. 0 when the pixels themselves run
// past the end, and for files the reader refuses.
int pcx_reads_at_end(const std::vector<uint8_t> &file);

// Brings an IFF picture (FORM ILBM or PBM) held in memory into the form the
// library's LBM reader takes, and checks that what the reader then reads
// lies inside the file.
// - The reader reads a colour map (CMAP chunk) as whole 3-byte entries and
//   takes the next byte for the start of the next chunk, so a colour map
//   with a remainder, or of odd length with its pad byte (netpbm writes 5
//   colours as 15 bytes and a pad), is cut to its whole entries.
// - The reader then goes through the chunks as it does (the pixel rows of
//   the BODY as many as the header's size calls for, uncompressed or
//   ByteRun1, whatever length the chunk states); when that would take it
//   past the end of the file, `file` is left as it was and the result is
//   false with Reason::EndsEarly. When it would find the end of the file
//   before both a colour map and the pixels, the result is false with
//   Reason::EndsEarly where the FORM claims more bytes than the file holds,
//   and Reason::Damaged otherwise.
// A file whose header the reader refuses (no FORM, no ILBM or PBM, no
// 20-byte BMHD first, more than 8 planes, an unknown compression) is left as
// it is for the reader to refuse, and the result is true.
bool rewrite_lbm(std::vector<uint8_t> &file, Reason *reason);
