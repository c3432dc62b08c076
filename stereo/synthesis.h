// Row synthesis: builds the stereogram in place in the output view.
#pragma once

#include "stereo/layout.h"

struct BITMAP;

// Copies the whole of `source` into `dest` at (dx, dy), dw x dh, mapping
// destination pixel (dx + i, dy + j) to source pixel ((i * xstep) >> 16,
// (j * ystep) >> 16) with 16.16 steps. Allegro 4.4's stretch_blit rounds
// differently at integer ratios, and the strip layout depends on this rule.
void stretch_pattern(BITMAP *source, BITMAP *dest, int dx, int dy, int dw, int dh);

// The copy method: the strip (the pattern stretched and stacked, or a row of
// dots drawn through `dotTarget`, the display or the batch surface standing
// in for it), then each output pixel (stripWidth + i, y) takes output pixel
// (i + depth(i, y), y) of the view.
void synthesise_rows(BITMAP *depth, BITMAP *view, BITMAP *dotTarget, const StripLayout &layout);
