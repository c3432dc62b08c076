// Playing finished frames on the display.
#pragma once

#include <allegro.h>

#include <functional>
#include <vector>

// Sleeps `ms` milliseconds. The library's rest() without its timer only
// yields the processor for a moment, so a loop of it keeps one busy.
void pause_ms(int ms);

// Shows `frames` one after the other at the display's top-left corner, each
// for `delayMs` but at least kShortestFrameMs, over and over, until `stop`
// (asked every 10 ms) says to; a single frame is shown once and stays. The
// frames are memory bitmaps.
const int kShortestFrameMs = 10;
void play_frames(const std::vector<BITMAP *> &frames, int delayMs,
                 const std::function<bool()> &stop);

// A memory copy of `view`, for playing it back once the display has moved
// on; null when there is not enough memory.
BITMAP *copy_frame(BITMAP *view);
