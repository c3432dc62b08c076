// A batch run of the copy method written as an 8-bit BMP: the stereogram's
// rows are built straight into the file's rows as it is written, a piece of
// the file at a time from its start (the picture's bottom rows first), with
// no stage cleared, filled and copied out.
#pragma once

#include <allegro.h>

#include <memory>
#include <string>

#include "app/settings.h"
#include "stereo/dots.h"
#include "stereo/rows_done.h"
#include "stereo/synthesis.h"

struct StraightFile {
   // pieceRows of the file's rows each: one is built while the other is
   // written.
   std::unique_ptr<unsigned char[]> piece, spare;
   int pieceRows = 0;
   int w = 0, h = 0;
   CopyRows rows;
};

// Whether a run can be made so: a batch run of one picture with the copy
// method, 8-bit, no guides, the strip at the left, the pattern (if any)
// stacked rather than keeping its aspect, written as BMP with a palette of
// 6-bit entries.
bool straight_rows_fit(const RunSettings &settings, int bits, int band, const StripLayout &layout,
                       const RGB *palette);

// The memory the stereogram of `depth` is built in; false when there is
// none.
bool start_straight_file(BITMAP *depth, const StripLayout &layout, StraightFile *file);
void end_straight_file(StraightFile *file);

// Writes the file with `palette` onto `fd`, its rows built on the way: the
// dots drawn from `dots` as in one pass from the top, each piece's rows on
// up to `jobs` threads, each a band with the generator jumped ahead to the
// band's first draw; `done` told (on this thread) of the rows made so far.
// "" or why it failed.
std::string write_straight_file(int fd, BITMAP *depth, const Dots &dots, int jobs, const RowsDone &done,
                                StraightFile *file, const RGB *palette);
