// Grey levels from every colour depth the readers give, read through the
// bitmaps' rows, against the luma rule and the library's own per-pixel
// calls.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pictures/grey_levels.h"
#include "tests/test_pictures.h"

TEST(Luma, RoundsHalvesUpExactly)
{
   struct Case {
      int r, g, b, want;
   };
   const Case cases[] = {
      {0, 0, 0, 0},      {255, 255, 255, 255}, {255, 0, 0, 76},  {0, 255, 0, 150}, {0, 0, 255, 29},
      {0, 0, 250, 29},   // 28.5
      {17, 91, 0, 59},   // 58.5, which doubles make 58.4999...
      {30, 190, 0, 121}, // 120.5, likewise
      {0, 1, 8, 1},      // 1.499
      {0, 23, 0, 14},    // 13.501
   };
   for (const Case &c : cases)
      EXPECT_EQ(luma_601(c.r, c.g, c.b), c.want) << c.r << "," << c.g << "," << c.b;
   for (int v = 0; v < 256; v++)
      ASSERT_EQ(luma_601(v, v, v), v);
}

TEST(GreyLevels, EveryColourDepthRowByRow)
{
   struct Case {
      int depth;
      int rgb[3][3];  // three pixels of the top row, as 8-bit components
      int want[3];
   };
   // The bottom row is always black, white, then pixel value 1 / a dark grey.
   const Case cases[] = {
      // 5-bit components widen as netpbm widens them, c * 255 / 31 rounded
      // down: 31 -> 255, 16 -> 131 (the library's 132), 1 -> 8.
      {15, {{255, 255, 255}, {0, 255, 0}, {132, 132, 132}}, {255, 150, 131}},
      // 6-bit green likewise: 63 -> 255, 33 -> 133 (the library's 134).
      {16, {{255, 255, 255}, {0, 255, 0}, {132, 132, 132}}, {255, 150, 132}},
      {24, {{30, 190, 0}, {255, 0, 0}, {0, 0, 255}}, {121, 76, 29}},
      {32, {{30, 190, 0}, {10, 20, 30}, {0, 0, 250}}, {121, 18, 29}},
   };
   for (const Case &c : cases) {
      BITMAP *b = create_bitmap_ex(c.depth, 3, 2);
      for (int x = 0; x < 3; x++) {
         const int alpha = x == 1 ? 0 : 255;
         putpixel(b, x, 0, c.depth == 32 ? makeacol32(c.rgb[x][0], c.rgb[x][1], c.rgb[x][2], alpha)
                                         : makecol_depth(c.depth, c.rgb[x][0], c.rgb[x][1], c.rgb[x][2]));
      }
      putpixel(b, 0, 1, makecol_depth(c.depth, 0, 0, 0));
      putpixel(b, 1, 1, makecol_depth(c.depth, 255, 255, 255));
      putpixel(b, 2, 1, makecol_depth(c.depth, 8, 8, 8));
      const std::vector<uint8_t> want = {uint8_t(c.want[0]), uint8_t(c.want[1]), uint8_t(c.want[2]), 0, 255, 8};
      std::vector<uint8_t> got;
      EXPECT_TRUE(grey_levels(b, &got));
      EXPECT_EQ(got, want) << "depth " << c.depth;
      destroy_bitmap(b);
   }

   BITMAP *indexed = create_bitmap_ex(8, 2, 2);
   putpixel(indexed, 0, 0, 200);
   putpixel(indexed, 1, 0, 3);
   putpixel(indexed, 0, 1, 0);
   putpixel(indexed, 1, 1, 255);
   std::vector<uint8_t> got;
   EXPECT_TRUE(grey_levels(indexed, &got));
   EXPECT_EQ(got, (std::vector<uint8_t>{200, 3, 0, 255}));
   destroy_bitmap(indexed);
}

namespace {

// The grey level of pixel value `c` from the library's getr, getg and getb:
// 24 and 32-bit components as they are, 5 and 6-bit ones (the library's
// widened values' top bits) widened as netpbm widens them.
uint8_t expected_luma(int depth, int c)
{
   int r = getr_depth(depth, c), g = getg_depth(depth, c), b = getb_depth(depth, c);
   if (depth == 15 || depth == 16) {
      r = (r >> 3) * 255 / 31;
      g = depth == 16 ? (g >> 2) * 255 / 63 : (g >> 3) * 255 / 31;
      b = (b >> 3) * 255 / 31;
   }
   return luma_601(r, g, b);
}

}  // namespace

// Grey levels read from whole rows against getpixel and getr/getg/getb.
TEST(GreyRows, EqualThePerPixelCallsAtEveryDepth)
{
   Noise noise{5};
   for (int depth : {8, 15, 16, 24, 32}) {
      BITMAP *picture = noise_bitmap(depth, 53, 17, noise);
      if (depth == 15 || depth == 16)
         for (int x = 0; x < 53; x++)
            putpixel(picture, x, 0, x * 1237 % 65536);  // bits outside any colour too
      std::vector<uint8_t> expected;
      for (int y = 0; y < picture->h; y++)
         for (int x = 0; x < picture->w; x++) {
            const int c = getpixel(picture, x, y);
            expected.push_back(depth == 8 ? static_cast<uint8_t>(c) : expected_luma(depth, c));
         }
      std::vector<uint8_t> fromRows;
      ASSERT_TRUE(grey_levels(picture, &fromRows)) << depth << " bits";
      EXPECT_EQ(fromRows, expected) << depth << " bits";
      destroy_bitmap(picture);
   }
}
