// Row synthesis: builds the stereogram in place in the output view.
#pragma once

struct BITMAP;

// Copies the whole of `source` into `dest` at (dx, dy), dw x dh, mapping
// destination pixel (dx + i, dy + j) to source pixel ((i * xstep) >> 16,
// (j * ystep) >> 16) with 16.16 steps. Allegro 4.4's stretch_blit rounds
// differently at integer ratios, and the strip layout depends on this rule.
void stretch_pattern(BITMAP *source, BITMAP *dest, int dx, int dy, int dw, int dh);

// `repeat` is the pattern picture, or null for random dots, which are drawn
// through `dotTarget` (the display, or the batch surface standing in for it)
// and kept in `dots` (stripWidth bytes).
void synthesise_rows(BITMAP *depth, BITMAP *view, BITMAP *dotTarget, BITMAP *repeat,
                     int stripWidth, int stripHeight, int rows, unsigned char *dots);
