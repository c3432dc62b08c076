// The frames of an animation after the first, built ahead on several
// threads and handed over one at a time, in order.
//
// Each frame is built on a stage of its own, from a set made on the calling
// thread before any thread starts: the threads make no library call that
// touches the library's global state (no sub-bitmaps, no drawing modes, no
// display), only memory bitmaps created, blitted and destroyed. A frame's
// stage is free again once the frame after it has been handed over, so no
// more than one frame more than there are threads is held at any time.
#pragma once

#include <allegro.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/failure.h"
#include "pictures/gif_writer.h"
#include "stereo/stage.h"

// Builds frame `index` into `stage` and gives its depth picture, which the
// one it is handed to destroys; false with a failure.
using FrameBuilder = std::function<bool(int index, Stage *stage, BITMAP **depth, Failure *failure)>;

// One frame being made.
struct FrameSlot {
   Stage stage;
   int index = -1;  // -1 while the slot is free
   bool built = false;
   bool done = false;  // built (or failed) and, for a GIF, encoded
   bool failed = false;
   Failure failure;
   BITMAP *depth = nullptr;
   // For a GIF: the frame encoded after the one before, or why it could not be.
   GifFrame gif;
   std::string gifReason;
};

struct FrameThreads {
   int count = 0;          // frames 1 .. count - 1 are made here
   FrameBuilder build;
   bool encode = false;    // each frame encoded for a GIF after the one before
   int delayMs = 0;
   BITMAP *first = nullptr;  // frame 0, made before, that frame 1 is encoded after
   std::vector<FrameSlot> slots;
   std::vector<std::thread> threads;
   std::mutex lock;
   std::condition_variable changed;
   int next = 1;           // the next frame to start
   bool stopping = false;
};

// Makes up to `jobs` + 1 stages with `make_stage` (on this thread) and
// starts up to `jobs` threads that build frames 1 .. count - 1 with `build`,
// encoding each for a GIF after the one before when `encode` is set. With
// no thread started, the frames are built as they are asked for. False,
// with nothing started, when fewer than two stages could be made.
bool start_frames(FrameThreads *threads, int count, int jobs, const FrameBuilder &build,
                  const std::function<bool(Stage *)> &make_stage, BITMAP *first, bool encode,
                  int delayMs);

// Frame `index`, once it is made: the frame after the one handed over
// before, which is let go. Its stage and depth picture stay the caller's
// until the next call; a failed frame comes with its failure.
FrameSlot *take_frame(FrameThreads *threads, int index);

// Stops the threads once they have finished what they are doing and frees
// every stage and depth picture.
void stop_frames(FrameThreads *threads);

// How many threads the machine lets this process run at once.
int available_cores();
