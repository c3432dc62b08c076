// The row synthesis through the bitmaps' line
// pointers, with exactly the results of the library's per-pixel calls they
// stand in for: a read outside the bitmap gives -1 (so 255 once written), a
// write outside the clipping rectangle is dropped, reads see earlier writes.
#pragma once

#include "stereo/layout.h"

struct BITMAP;

// synthesise_rows' work, when `depth` is an 8-bit memory bitmap, `view` and
// `dotTarget` 8-bit bitmaps with clipping on, in solid drawing mode, and
// either both memory bitmaps or the same bitmap. In memory the rows are
// built in place. On a display (or any other bitmap) each row the clip lets
// through is read into memory, built there and blitted back, so it still
// appears row by row; rows the clip holds back are skipped, the random dots
// they would have drawn still drawn. Returns false, having done nothing,
// otherwise.
// `dots` holds stripWidth bytes.
bool synthesise_rows_by_lines(BITMAP *depth, BITMAP *view, BITMAP *dotTarget,
                              const StripLayout &layout, unsigned char *dots);

// The largest pixel value of an 8-bit memory bitmap, 0 for an empty one.
int largest_value(BITMAP *picture);
