// The library's reader for each format, on a whole file held in memory and
// made safe for it first: BMP layouts the reader gets wrong rewritten, a
// TGA colour map too long for it refused, an LBM or a PCX put in the form
// it takes, and a file whose data ends before the reader is done refused.
//
// Each reads under the colour conversion in force and returns null with
// `*reason` set when it fails; `stored`, when given, receives the palette
// the file itself stores (for a BMP, as rewrite_modern_bmp leaves it).
#pragma once

#include <allegro.h>

#include <cstdint>
#include <vector>

#include "pictures/file_palette.h"
#include "pictures/reasons.h"

BITMAP *read_bmp(const std::vector<uint8_t> &file, RGB *palette, Reason *reason, FilePalette *stored);
BITMAP *read_lbm(const std::vector<uint8_t> &file, RGB *palette, Reason *reason, FilePalette *stored);
BITMAP *read_pcx(const std::vector<uint8_t> &file, RGB *palette, Reason *reason, FilePalette *stored);
BITMAP *read_tga(const std::vector<uint8_t> &file, RGB *palette, Reason *reason, FilePalette *stored);
BITMAP *read_png(const std::vector<uint8_t> &file, RGB *palette, Reason *reason, FilePalette *stored);
