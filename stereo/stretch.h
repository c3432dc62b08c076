// The pattern as the strip takes it: stretched by the 16.16 rule the strip
// layout depends on, or in true colour resampled smoothly.
#pragma once

#include "stereo/layout.h"

struct BITMAP;

// Copies the whole of `source` into `dest` at (dx, dy), dw x dh, mapping
// destination pixel (dx + i, dy + j) to source pixel ((i * xstep) >> 16,
// (j * ystep) >> 16) with 16.16 steps; what falls outside `dest` is
// dropped. Both are 8-bit memory bitmaps, or both 32-bit ones, written
// through their rows. Allegro 4.4's stretch_blit rounds differently at
// integer ratios, and the strip layout depends on this rule.
void stretch_pattern(BITMAP *source, BITMAP *dest, int dx, int dy, int dw, int dh);

// Resamples the 32-bit memory bitmap `source` into the whole of `dest`
// (32-bit, in memory), each axis on its own: where it shrinks, each
// destination pixel is the mean of the source area it covers (source
// pixels partly inside it weighed by the part that is); where it grows,
// bilinear between the two nearest source pixels, their centres at
// (i + 1/2) * source / dest - 1/2, the edge pixels repeated beyond the
// edges. Components are rounded at the end only, through an ordered dither
// that keeps each within one level.
void resample_colours(BITMAP *source, BITMAP *dest);

// The pattern at the size the strip takes it, stripWidth x
// pattern_height: 8-bit ones stretched by the 16.16 rule, 32-bit ones
// resampled. Both must be 1 or more; null when there is no memory.
BITMAP *pattern_tile(const StripLayout &layout);
