#include "app/playback.h"

void play_frames(const std::vector<BITMAP *> &frames, int delayMs,
                 const std::function<bool()> &stop)
{
   size_t k = 0;
   for (;;) {
      if (!frames.empty()) {
         BITMAP *frame = frames[k];
         blit(frame, screen, 0, 0, 0, 0, frame->w, frame->h);
      }
      // A single frame needs no redrawing; the wait goes on as for a
      // still picture.
      const bool still = frames.size() < 2;
      // Asked at least once a frame, even at a delay of 0.
      int waited = 0;
      do {
         if (stop())
            return;
         rest(10);
         waited += 10;
      } while (still || waited < delayMs);
      k = (k + 1) % frames.size();
   }
}

BITMAP *copy_frame(BITMAP *view)
{
   BITMAP *copy = create_bitmap_ex(8, view->w, view->h);
   if (copy)
      blit(view, copy, 0, 0, 0, 0, view->w, view->h);
   return copy;
}
