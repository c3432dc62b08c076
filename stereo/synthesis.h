// Row synthesis: builds the stereogram in place in the output view.
#pragma once

#include "stereo/layout.h"
#include "stereo/rows_done.h"

struct BITMAP;
struct Dots;

// The copy method: the strip (the pattern stretched and stacked, or a row of
// random dots), then each output pixel (stripWidth + i, y) takes output pixel
// (i + depth(i, y), y) of the view, reads seeing earlier writes and a read
// past the view's right edge giving 255. With the strip placed elsewhere
// (layout.start: its left edge at output column W / 2 or W, W the depth
// picture's width), the depth columns i from there on are copied so, left
// to right, and those left of it the other way: output (i, y) takes output
// (i + stripWidth - depth(i, y), y), right to left, a read past the left
// edge giving 255 too. Oversampled (a 32-bit view, layout.oversample n >
// 1), each row is that of the depth row stretched n times, the strip n
// times wider and each depth value's shift copy_shift in 1/n pixel, every
// n pixels then averaged into one. Every row of `depth` is worked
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

// The shift of depth value v in 1/oversample pixel, where the layout scales
// depth values (v a value of the picture before --depth): round(v x n x
// depthScale / 255), or n x v without --depth.
int copy_shift(const StripLayout &layout, int v);
