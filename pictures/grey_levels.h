// Grey levels: what a depth picture of any colour depth gives.
//
// A depth picture is loaded at its own colour depth (COLORCONV_NONE), so
// the library hands back an 8-bit bitmap for paletted files and a 15, 16,
// 24 or 32-bit one for true-colour files, greyscale PNG included (loadpng
// expands grey to RGB). The greyscale files that come back as 8 bits are a
// grey TGA (image type 3 or 11), whose grey levels the library stores as the
// pixel values themselves (it fills the palette with a 6-bit ramp), and a
// 16-bit grey PNG, read to 8-bit levels by libpng: the pixel values are
// already the depth values, and the format's grey-level rule
// (PictureFormat::holdsGreyLevels) tells that such a file defines no
// palette entries.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// round(0.299 r + 0.587 g + 0.114 b), worked out exactly in integers.
// Components outside 0..255 are taken as the nearest end.
uint8_t luma_601(int r, int g, int b);

// One value per pixel of a memory bitmap of 8, 15, 16, 24 or 32 bits (as
// the library's readers make them), row-major, w * h of them, read through
// its line pointers. An 8-bit picture gives its pixel values as they are. A
// 24 or 32-bit picture gives the luma of each pixel's red, green and blue as
// the library reports them (alpha is ignored). A 15 or 16-bit picture (only
// BMP and TGA files give them) gives the luma of its 5 and 6-bit components
// widened as netpbm widens them, c * 255 / 31 and c * 255 / 63 rounded down
// (5-bit 16 gives 131, 31 gives 255), not as the library does, by repeating
// their top bits (16 gives 132). Returns false, leaving `values` alone, for
// any other bitmap.
bool grey_levels(BITMAP *picture, std::vector<uint8_t> *values);

// The same rule a row at a time, for rows that never make up a bitmap:
// made once for a colour depth (false for a depth not read), then given
// rows of `w` pixels as a bitmap of that depth holds them.
struct GreyRows {
   int depth = 8;
   std::vector<uint8_t> table;  // 15 and 16 bits: the luma of every value
};
bool grey_rows_for(int depth, GreyRows *rule);
void grey_row(const GreyRows &rule, const unsigned char *from, size_t w, uint8_t *to);
