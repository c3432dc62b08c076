// The depth adjustments: --invert and --depth; the largest depth value.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "stereo/viewing.h"

TEST(ScaleDepthValues, InvertsThenScalesRounding)
{
   struct Case {
      std::vector<uint8_t> in;
      bool invert;
      int depth;
      std::vector<uint8_t> want;
   };
   const Case cases[] = {
      {{0, 1, 128, 255}, false, -1, {0, 1, 128, 255}},
      {{0, 1, 128, 255}, true, -1, {255, 254, 127, 0}},
      {{0, 127, 128, 255}, false, 1, {0, 0, 1, 1}},              // 127/255 < 1/2 < 128/255
      {{63, 64, 191, 192}, false, 2, {0, 1, 1, 2}},              // 126/255, 128/255, 382/255, 384/255
      {{0, 1, 2, 51, 128, 255}, false, 100, {0, 0, 1, 20, 50, 100}},
      {{0, 2, 128, 255}, true, 100, {100, 99, 50, 0}},           // inverted first: 255, 253, 127, 0
      {{0, 77, 255}, false, 0, {0, 0, 0}},
      {{0, 77, 255}, false, 255, {0, 77, 255}},
      {{0, 77, 255}, false, 300, {0, 77, 255}},
   };
   for (const Case &c : cases) {
      std::vector<uint8_t> v = c.in;
      scale_depth_values(v, c.invert, c.depth);
      EXPECT_EQ(v, c.want) << "invert " << c.invert << " depth " << c.depth;
   }
}

TEST(LargestValue, FindsItAnywhereInTheRow)
{
   // Widths below, at and past one and four vectors of sixteen; the largest
   // value first, inside the vectors, in the tail beyond them and in the
   // last row.
   for (const int w : {1, 15, 16, 17, 35, 63, 64, 65, 81, 200})
      for (const int at : {0, w / 2, w - 1, 2 * w + w - 1}) {
         BITMAP *b = create_bitmap_ex(8, w, 3);
         clear_to_color(b, 9);
         b->line[at / w][at % w] = 254;
         EXPECT_EQ(largest_value(b), 254) << w << " wide, at " << at;
         destroy_bitmap(b);
      }
   BITMAP *flat = create_bitmap_ex(8, 40, 2);
   clear_to_color(flat, 0);
   EXPECT_EQ(largest_value(flat), 0);
   destroy_bitmap(flat);
}
