// BMP files: what the format's entry (pictures/formats/bmp.cpp) is made of
// that the tests reach on its own: the rewriting, the plain reader and the
// library's reader it is held to, and the writer of rows.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <vector>

#include "pictures/formats.h"
#include "pictures/reasons.h"

// Brings a BMP file held in memory into a layout the library's reader takes
// as it should:
// - a file whose headers hold what no BMP holds (a bit depth other than 1,
//   4, 8, 16, 24 or 32, a plane count other than 1, pixel data said to start
//   inside the headers) is refused as damaged, and a JPEG or PNG-compressed
//   file, or an OS/2 2.x one (16 or 64-byte header), as a kind not supported,
//   and a 40-byte header with a compression of another kind as damaged, as
//   the reader would refuse it;
// - an uncompressed or bitfields file with the 40-byte header stored
//   bottom-up, or an OS/2 file (12-byte header), is left as it is;
// - a file whose info header is one of the longer Windows headers (52, 56,
//   108 or 124 bytes) is rewritten with the 40-byte header they all extend,
//   its colour table (1, 4 and 8 bits a pixel, as many entries as biClrUsed
//   says, or all, and as fit before the pixel data) moved right behind it
//   and the pixel data right behind that, dropping whatever else the file
//   held; uncompressed (BI_RGB) files and BI_BITFIELDS files with the usual
//   masks (5-6-5 or 5-5-5 at 16 bits, 0xFF0000 / 0xFF00 / 0xFF at 32) are
//   taken, bitfields being written as the three masks the 40-byte layout
//   keeps behind its header;
// - an uncompressed or bitfields file stored top-down (negative height) has
//   its rows put bottom-up and its height made positive;
// - with `ownDepth` (the picture is to be read at its own colour depth), an
//   uncompressed 16-bit Windows file is rewritten as the 5-5-5 bitfields
//   file it is, which the reader takes without rounding its green; without
//   it (the picture is to be brought down to 8 bits), a 16-bit file is
//   rewritten as a 24-bit one, each 5 or 6-bit component c widened as
//   netpbm widens it, c * 255 / 31 (or 63) rounded down, where the library
//   would repeat its top bits;
// - run-length data (BI_RLE8 at 8 bits, BI_RLE4 at 4, bottom-up, with any
//   of these headers) is expanded here into uncompressed 8-bit rows, because
//   the library's own expansion carries a run that passes the end of a row
//   on into the next row (ImageMagick writes such runs) and writes outside
//   the picture on hostile data. Pixels the data places outside the picture
//   are dropped and pixels it leaves out are index 0. Expanded data is
//   limited to 256 MiB.
// Anything else leaves `file` as it was and returns false with a one-line
// reason: Reason::EndsEarly for a file whose header or uncompressed data does
// not fit in it, or whose run-length data stops, with no end mark, before
// it has reached the picture's last pixel. Only memory exhaustion throws
// (std::bad_alloc).
bool rewrite_modern_bmp(std::vector<uint8_t> &file, Reason *reason, bool ownDepth = false);

// True exactly when rewrite_modern_bmp would accept `file` and leave it
// unchanged (an OS/2 file, or a 40-byte header over bottom-up rows that
// are not run-length coded), so the reader can be given the file itself
// rather than a copy.
bool bmp_kept_as_is(const std::vector<uint8_t> &file, bool ownDepth = false);

// The plain reader. A plain file has the 40-byte, V4 or V5 header, one
// plane, uncompressed 8 or 24-bit pixels stored bottom-up or top-down, sides
// of 1 to kMaxPictureSide pixels, and its pixel data after its headers and
// wholly inside it. For such a file, true with the picture (or null and the
// reason) and the palette and `stored` palette, when given, exactly as
// read_bmp_with_library gives them, under the colour conversion in force;
// false, having touched nothing, for any other file.
bool read_plain_bmp(const std::vector<uint8_t> &file, RGB *palette, FilePalette *stored, BITMAP **picture,
                    Reason *reason);

// The library's reader on the file as rewrite_modern_bmp leaves it (with
// `ownDepth` for a picture read at its own colour depth), `stored` given the
// palette the file as read stores: how every file the plain reader leaves
// is read, and what it is held to.
BITMAP *read_bmp_with_library(const std::vector<uint8_t> &file, bool ownDepth, RGB *palette, Reason *reason,
                              FilePalette *stored);

// Whether write_bmp_rows can stand in for save_bmp: an 8-bit picture and a
// palette (not null) of 6-bit entries, as the library keeps them.
bool bmp_rows_fit(BITMAP *picture, const RGB *palette);

// Writes the file onto `fd` from its current offset: the header and the
// 256-entry palette as the library writes them, then the rows bottom-up,
// each padded with zeros to a multiple of four bytes. Returns 0, or the
// errno of the first write that failed (EIO for a write that took nothing);
// nothing more is written after it.
int write_bmp_rows(int fd, BITMAP *picture, const RGB *palette);

// The same file for rows built straight into its rows: the header and
// palette (kBmpRowsStart bytes) at `file`, then rows of bmp_rows_stride(w)
// bytes, bottom-up, each padded with zeros.
const size_t kBmpRowsStart = 14 + 40 + 256 * 4;
size_t bmp_rows_stride(int w);
void bmp_rows_header(int w, int h, const RGB *palette, unsigned char *file);
