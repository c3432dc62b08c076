// Row synthesis: builds the stereogram in place in the output view.
#pragma once

#include "stereo/layout.h"
#include "stereo/rows_done.h"

struct BITMAP;
struct Dots;

// The copy method: the strip (the pattern stretched and stacked, or a row of
// random dots), then each output pixel (stripWidth + i, y) takes output pixel
// (i + depth(i, y), y) of the view, reads seeing earlier writes and a read
// past the view's right edge giving 255. Every row of `depth` is worked
// through and draws its dots from `dots`, stripWidth of them a row in row
// order, rows below a shorter view leaving no trace.
// The dots are layout.dots's values. `depth` is an 8-bit memory bitmap and
// `view` an 8-bit bitmap, or a 32-bit one for a true-colour stereogram
// (whose read past the view's right edge gives white): in memory
// the rows are built in place; on the display each row is read into memory,
// built there and blitted back, so it appears row by row. Returns false,
// with the view untouched, when there is no memory for that row or for the
// pattern stretched once for the display. `done` is told after each row.
bool synthesise_rows(BITMAP *depth, BITMAP *view, const StripLayout &layout, Dots *dots,
                     const RowsDone &done = nullptr);
