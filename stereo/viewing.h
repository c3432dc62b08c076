// Depth values as the viewer asks for them (inverted, scaled, turned round
// for viewers who cross their eyes), and guide marks above the stereogram.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <vector>

// The guide marks' size: an eighth of the separation, kept within 2 .. 16.
int guide_mark_size(int separation);

// The rows added above the stereogram for the guide marks: three times the
// marks' size.
int guide_band_height(int separation);

// Fills the 3 x size rows of `view` from row `top` down with the palette's
// darkest entry and draws two square marks `size` pixels on a side (0:
// guide_mark_size) in its brightest, separation apart, their middle at the
// middle of `width` (the stereogram's full width, which the view may be cut
// from), in the band's middle rows. Ties between entries go to the lowest
// index.
void draw_guides(BITMAP *view, int width, int separation, const RGB *palette, int top = 0, int size = 0);

// The largest pixel value of an 8-bit memory bitmap, 0 for an empty one.
int largest_value(BITMAP *picture);

// Turns each depth value v of an 8-bit picture into m - v, m being 255 when
// `fullRange` is set and the picture's largest value otherwise.
void reverse_depth(BITMAP *depth, bool fullRange);

// Inverts each value first when `invert` is set (v becomes 255 - v), then,
// when `depth` is not negative, scales 0..255 to 0..depth rounding to the
// nearest (v becomes (v * depth + 127) / 255); a depth above 255 counts as
// 255.
void scale_depth_values(std::vector<uint8_t> &values, bool invert, int depth);
