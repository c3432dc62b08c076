// True-colour frames brought to the 256 colours of a GIF: one palette for
// the whole animation, by median cut, and each colour mapped to its nearest
// entry without dithering, so that a pixel keeps its index while its colour
// stays the same, from frame to frame.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <vector>

struct GifColours {
   uint8_t rgb[256][3] = {};
   // The entry nearest each colour of 6 bits a component (the middle of
   // its cell), index (r >> 2) << 12 | (g >> 2) << 6 | (b >> 2).
   std::vector<uint8_t> nearest;
};

// The palette of the colours of `pictures` (32-bit memory bitmaps), each
// pixel counted once: the set of colours, each of 6 bits a component,
// split into 256 boxes (or as many as there are colours), each time the
// box holding the most pixels, along its longest side at its median pixel;
// each entry is the mean colour of its box's pixels, rounded. Entries no
// box fills are black.
GifColours median_cut(const std::vector<BITMAP *> &pictures);

// `picture` (32-bit) as the indices of its colours' nearest entries, into
// `indexed` (8-bit, of its size).
void map_to_gif_colours(const GifColours &colours, BITMAP *picture, BITMAP *indexed);
