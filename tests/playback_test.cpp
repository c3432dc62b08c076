// Playing frames: each stays for its delay, measured on the clock, not for
// a count of the library's rest(), which without its timer hardly waits;
// and a delay of 0 does not redraw as fast as the processor goes.
#include <allegro.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/playback.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the screen showed, each time it changed, and when.
struct Change {
   int value;
   double ms;
};

// Plays frames of the values `values` (4 x 4 each) at `delayMs` for
// `forMs`, on a memory bitmap standing in for the screen.
std::vector<Change> watch(const std::vector<int> &values, int delayMs, int forMs)
{
   std::vector<BITMAP *> frames;
   for (const int v : values) {
      frames.push_back(create_bitmap_ex(8, 4, 4));
      clear_to_color(frames.back(), v);
   }
   BITMAP *shown = create_bitmap_ex(8, 4, 4);
   clear_to_color(shown, 0);
   BITMAP *const kept = screen;
   screen = shown;
   std::vector<Change> changes;
   int last = 0;
   const Clock::time_point start = Clock::now();
   play_frames(frames, delayMs, [&] {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      const int now = getpixel(shown, 0, 0);
      if (now != last)
         changes.push_back({now, ms});
      last = now;
      return ms >= forMs;
   });
   screen = kept;
   for (BITMAP *b : frames)
      destroy_bitmap(b);
   destroy_bitmap(shown);
   return changes;
}

}  // namespace

TEST(Playback, FramesFollowInTurnEachForItsDelay)
{
   // Two frames at 200 ms for a second: 1, 2, 1, 2, 1 and perhaps a sixth
   // begun. A slow machine shows fewer, but never one before its time (the
   // stop is asked every 10 ms, so a change is seen up to 10 ms late).
   const std::vector<Change> changes = watch({1, 2}, 200, 1000);
   ASSERT_GE(changes.size(), 3u) << "the player did not go round";
   EXPECT_LE(changes.size(), 6u);
   for (size_t k = 0; k < changes.size(); k++) {
      EXPECT_EQ(changes[k].value, k % 2 ? 2 : 1) << "change " << k;
      if (k > 0) {
         EXPECT_GE(changes[k].ms - changes[k - 1].ms, 190) << "change " << k;
      }
   }
}

TEST(Playback, ASingleFrameIsShownOnceAndStays)
{
   const std::vector<Change> changes = watch({3}, 20, 300);
   ASSERT_EQ(changes.size(), 1u);
   EXPECT_EQ(changes[0].value, 3);
}

TEST(Playback, ADelayOfNoneStillKeepsEachFrameTenMilliseconds)
{
   // In half a second at 10 ms each: fifty frames and a fifty-first begun.
   // A slow machine shows fewer, never more.
   const std::vector<Change> changes = watch({1, 2}, 0, 500);
   ASSERT_GE(changes.size(), 2u) << "the player did not go round";
   EXPECT_LE(changes.size(), 51u);
}
