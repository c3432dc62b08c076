// Playing frames: each stays for its delay, measured on the clock, not for
// a count of the library's rest(), which without its timer hardly waits;
// and a delay of 0 does not redraw as fast as the processor goes.
#include <allegro.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/playback.h"

TEST(Playback, EachFrameStaysForItsDelay)
{
   using Clock = std::chrono::steady_clock;
   std::vector<BITMAP *> frames;
   for (int k = 0; k < 2; k++) {
      frames.push_back(create_bitmap_ex(8, 4, 4));
      clear_to_color(frames.back(), k + 1);
   }
   BITMAP *shown = create_bitmap_ex(8, 4, 4);
   BITMAP *const kept = screen;
   screen = shown;
   // Frames shown in half a second: at 100 ms each five, and a sixth begun;
   // at 0 ms each stays 10 ms, so fifty and one begun. A slow machine shows
   // fewer, never more.
   const struct {
      int delayMs;
      int most;
   } cases[] = {{100, 6}, {0, 51}};
   for (const auto &c : cases) {
      clear_to_color(shown, 0);
      int changes = 0, last = 0;
      const Clock::time_point start = Clock::now();
      play_frames(frames, c.delayMs, [&] {
         const int now = getpixel(shown, 0, 0);
         if (now != last)
            changes++;
         last = now;
         return Clock::now() - start >= std::chrono::milliseconds(500);
      });
      EXPECT_GE(changes, 1) << c.delayMs;
      EXPECT_LE(changes, c.most) << c.delayMs;
   }
   screen = kept;
   for (BITMAP *b : frames)
      destroy_bitmap(b);
   destroy_bitmap(shown);
}
