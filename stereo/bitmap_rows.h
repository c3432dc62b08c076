// What the whole-row routines ask of a bitmap before they stand in for the
// library's per-pixel calls.
#pragma once

#include <allegro.h>

#include <algorithm>

inline bool eight_bit(BITMAP *b)
{
   return b && bitmap_color_depth(b) == 8 && is_linear_bitmap(b);
}

// Where a putpixel on `b` lands: its clipping rectangle, kept inside the
// bitmap.
struct Span {
   int x0, x1, y0, y1;
};

inline Span writable(BITMAP *b)
{
   return {std::max(b->cl, 0), std::min(b->cr, b->w), std::max(b->ct, 0), std::min(b->cb, b->h)};
}
