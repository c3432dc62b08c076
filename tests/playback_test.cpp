// Playing frames: each stays for its delay, measured on the clock, not for
// a count of the library's rest(), which without its timer hardly waits.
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
   clear_to_color(shown, 0);
   BITMAP *const kept = screen;
   screen = shown;
   // Frames shown in a second at 200 ms each: five, and a sixth begun. A
   // slow machine shows fewer, never more.
   int changes = 0, last = 0;
   const Clock::time_point start = Clock::now();
   play_frames(frames, 200, [&] {
      const int now = getpixel(shown, 0, 0);
      if (now != last)
         changes++;
      last = now;
      return Clock::now() - start >= std::chrono::seconds(1);
   });
   screen = kept;
   EXPECT_GE(changes, 1);
   EXPECT_LE(changes, 6);
   for (BITMAP *b : frames)
      destroy_bitmap(b);
   destroy_bitmap(shown);
}
