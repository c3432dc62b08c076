// Row synthesis: builds the stereogram in place in the output view.
#pragma once

#include "stereo/layout.h"
#include "stereo/stretch.h"

struct BITMAP;

// The copy method: the strip (the pattern stretched and stacked, or a row of
// dots drawn through `dotTarget`, the display or the batch surface standing
// in for it), then each output pixel (stripWidth + i, y) takes output pixel
// (i + depth(i, y), y) of the view.
void synthesise_rows(BITMAP *depth, BITMAP *view, BITMAP *dotTarget, const StripLayout &layout);
