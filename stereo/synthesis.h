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

// The copy method a row at a time, for an 8-bit stereogram whose rows are
// built straight where they go (a batch run's output file), with the
// pattern stretched to the strip and stacked (not keeping its aspect).
// Made once for a depth picture `depthWidth` wide; false when there is no
// memory for the pattern stretched once.
struct CopyRows {
   StripLayout layout;
   int depthWidth = 0;
   int width = 0;             // of each row: depthWidth + stripWidth
   BITMAP *tile = nullptr;    // the pattern stretched to the strip, or null
   int tileRows = 0;          // the rows of the stereogram the pattern covers
};
bool start_copy_rows(const StripLayout &layout, int depthWidth, CopyRows *rows);
void end_copy_rows(CopyRows *rows);

// Row y of the stereogram into `out` (rows->width pixels), from `depth`, the
// depth picture's row y: the same pixels synthesise_rows gives row y of a
// view set up as set_up_stage sets it up (the depth row, then 0), when
// the rows are made in order from the top with `dots` drawn as it draws
// them.
void copy_row_straight(const CopyRows &rows, const unsigned char *depth, int y, Dots *dots, unsigned char *out);
