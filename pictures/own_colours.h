// A picture's own colours, 8 bits a component, as a true-colour run takes a
// pattern or a texture: nothing brought down to a palette.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <vector>

#include "pictures/formats.h"

// Red, green and blue for each pixel of a memory bitmap as a format's reader
// made it at its own colour depth, row-major, 3 w * h bytes. An 8-bit
// picture of grey levels (`grey`) gives each level as a grey; another 8-bit
// one gives each index the colour the file stores for it (`stored`), or,
// for an entry it does not store, the reader's 6-bit entry in `palette`
// widened as the writers widen it ((v << 2) | (v >> 4)). A 15 or 16-bit
// picture widens its components as netpbm does (as grey_levels.h says),
// 24 and 32-bit ones give theirs as they are (alpha is ignored). False,
// leaving `rgb` alone, for any other bitmap.
bool own_colours(BITMAP *picture, bool grey, const FilePalette &stored, const RGB *palette,
                 std::vector<uint8_t> *rgb);

// The same rule a row at a time, for rows that never make up a bitmap: made
// once for a colour depth (false for a depth not read) and the entries
// above, then given rows of `w` pixels as a bitmap of that depth holds them,
// 3 w bytes out.
struct ColourRows {
   int depth = 8;
   uint8_t entry[256][3] = {};
};
bool colour_rows_for(int depth, bool grey, const FilePalette &stored, const RGB *palette, ColourRows *rule);
void colour_row(const ColourRows &rule, const unsigned char *from, size_t w, uint8_t *to);
