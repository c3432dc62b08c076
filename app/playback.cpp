#include "app/playback.h"

#include <algorithm>
#include <chrono>
#include <thread>

void pause_ms(int ms)
{
   std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void play_frames(const std::vector<BITMAP *> &frames, int delayMs,
                 const std::function<bool()> &stop)
{
   using Clock = std::chrono::steady_clock;
   size_t k = 0;
   for (;;) {
      if (!frames.empty()) {
         BITMAP *frame = frames[k];
         blit(frame, screen, 0, 0, 0, 0, frame->w, frame->h);
      }
      // A single frame needs no redrawing; the wait goes on as for a
      // still picture.
      const bool still = frames.size() < 2;
      // A delay of 0 shows each frame for the shortest time a GIF keeps,
      // rather than redrawing as fast as the processor goes.
      const int shown = std::max(delayMs, kShortestFrameMs);
      const Clock::time_point next = Clock::now() + std::chrono::milliseconds(shown);
      // Asked at least once a frame, even at a delay of 0.
      for (;;) {
         if (stop())
            return;
         const Clock::time_point now = Clock::now();
         if (!still && now >= next)
            break;
         const long long left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
         pause_ms(still ? 10 : static_cast<int>(std::min<long long>(left, 10)));
      }
      k = (k + 1) % frames.size();
   }
}

BITMAP *copy_frame(BITMAP *view)
{
   BITMAP *copy = create_bitmap_ex(bitmap_color_depth(view), view->w, view->h);
   if (copy)
      blit(view, copy, 0, 0, 0, 0, view->w, view->h);
   return copy;
}
