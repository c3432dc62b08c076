// The frame threads on frames made in memory: each frame is handed over
// once, in order, built on a stage of its own and, for a GIF, encoded after
// the frame before; a failed frame is handed over with its failure, and
// the threads stop without waiting on frames never asked for.
#include <allegro.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/frame_threads.h"

namespace {

const int kW = 40, kH = 12;

// Frame k: every pixel k's own value, but for a block that moves with k.
void draw(BITMAP *b, int k)
{
   clear_to_color(b, 3);
   for (int y = 2; y < 6; y++)
      for (int x = k % 30; x < k % 30 + 5; x++)
         b->line[y][x] = static_cast<unsigned char>(k % 200 + 10);
}

bool memory_stage(Stage *stage)
{
   *stage = Stage();
   stage->surface = create_bitmap_ex(8, kW, kH);
   if (!stage->surface)
      return false;
   stage->ownsSurface = true;
   stage->view = create_sub_bitmap(stage->surface, 0, 0, kW, kH);
   stage->stereogram = stage->view;
   return stage->view != nullptr;
}

}  // namespace

TEST(FrameThreads, FramesComeInOrderEachEncodedAfterTheOneBefore)
{
   for (const int jobs : {1, 3, 16}) {
      SCOPED_TRACE(std::to_string(jobs) + " jobs");
      const int count = 25;
      std::atomic<int> building{0}, mostAtOnce{0};
      const FrameBuilder build = [&](int k, Stage *stage, BITMAP **depth, Failure *) {
         const int now = ++building;
         mostAtOnce = std::max(mostAtOnce.load(), now);
         // Later frames finish first now and then.
         std::this_thread::sleep_for(std::chrono::milliseconds((k * 7) % 5));
         draw(stage->view, k);
         *depth = create_bitmap_ex(8, 1, 1);
         --building;
         return true;
      };
      BITMAP *first = create_bitmap_ex(8, kW, kH);
      draw(first, 0);
      FrameThreads threads;
      ASSERT_TRUE(start_frames(&threads, count, jobs, build, memory_stage, first, true, 50));
      EXPECT_EQ(threads.slots.size(), static_cast<size_t>(std::min(jobs, count - 1) + 1));
      BITMAP *before = create_bitmap_ex(8, kW, kH), *want = create_bitmap_ex(8, kW, kH);
      draw(before, 0);
      for (int k = 1; k < count; k++) {
         FrameSlot *slot = take_frame(&threads, k);
         ASSERT_EQ(slot->index, k);
         ASSERT_FALSE(slot->failed);
         draw(want, k);
         for (int y = 0; y < kH; y++)
            ASSERT_EQ(memcmp(slot->stage.view->line[y], want->line[y], kW), 0) << "frame " << k << " row " << y;
         GifFrame alone;
         std::string reason;
         ASSERT_TRUE(gif_encode_frame(before, want, 50, &alone, &reason)) << reason;
         EXPECT_EQ(slot->gif.bytes, alone.bytes) << "frame " << k;
         EXPECT_EQ(slot->gifReason, "");
         blit(want, before, 0, 0, 0, 0, kW, kH);
      }
      stop_frames(&threads);
      EXPECT_LE(mostAtOnce.load(), jobs);
      for (BITMAP *b : {first, before, want})
         destroy_bitmap(b);
   }
}

TEST(FrameThreads, AFailedFrameStopsTheRestAndTooFewStagesStartNothing)
{
   std::atomic<int> highest{0};
   const FrameBuilder build = [&](int k, Stage *stage, BITMAP **, Failure *failure) {
      highest = std::max(highest.load(), k);
      if (k == 4) {
         *failure = failed_opening("frame-4", "damaged");
         return false;
      }
      draw(stage->view, k);
      return true;
   };
   BITMAP *first = create_bitmap_ex(8, kW, kH);
   draw(first, 0);
   FrameThreads threads;
   ASSERT_TRUE(start_frames(&threads, 1000, 2, build, memory_stage, first, false, 0));
   for (int k = 1; k < 4; k++)
      EXPECT_FALSE(take_frame(&threads, k)->failed);
   FrameSlot *failed = take_frame(&threads, 4);
   EXPECT_TRUE(failed->failed);
   EXPECT_EQ(failed->failure.path, "frame-4");
   stop_frames(&threads);
   // Two threads, three stages: no frame further than two past the one
   // handed over was ever started.
   EXPECT_LE(highest.load(), 6);

   int made = 0;
   FrameThreads few;
   EXPECT_FALSE(start_frames(&few, 10, 4, build, [&](Stage *s) { return made++ < 1 && memory_stage(s); }, first,
                             false, 0));
   EXPECT_TRUE(few.slots.empty());
   EXPECT_TRUE(few.threads.empty());
   destroy_bitmap(first);
}
