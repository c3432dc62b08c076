// The pattern's stretch: the 16.16 rule on tiny pictures worked out by
// hand, and the row routine against the library's per-pixel calls.
#include <allegro.h>
#include <gtest/gtest.h>

#include <vector>

#include "stereo/stretch.h"
#include "tests/per_pixel.h"
#include "tests/test_pictures.h"

namespace {

using Rows = PixelRows;

}  // namespace

TEST(Stretch, MapsBySixteenSixteenSteps)
{
   BITMAP *source = bitmap_of({{0, 1, 2}});
   BITMAP *seven = create_bitmap_ex(8, 7, 1);
   stretch_pattern(source, seven, 0, 0, 7, 1);
   EXPECT_EQ(pixel_rows(seven), (Rows{{0, 0, 0, 1, 1, 2, 2}}));
   BITMAP *nine = create_bitmap_ex(8, 9, 1);
   stretch_pattern(source, nine, 0, 0, 9, 1);
   EXPECT_EQ(pixel_rows(nine), (Rows{{0, 0, 0, 0, 1, 1, 1, 2, 2}}));
}

TEST(Stretch, VerticalAndPartlyOutside)
{
   BITMAP *source = bitmap_of({{5, 6}, {7, 8}});
   BITMAP *dest = bitmap_of({{9, 9, 9}, {9, 9, 9}, {9, 9, 9}});
   // 3 x 3 at (1, -1): source columns 0, 0, 1 and rows 0, 0, 1; the top row
   // and the right column fall outside.
   stretch_pattern(source, dest, 1, -1, 3, 3);
   EXPECT_EQ(pixel_rows(dest), (Rows{{9, 5, 5}, {9, 7, 7}, {9, 9, 9}}));
   stretch_pattern(source, dest, 0, 0, 0, 3);
   stretch_pattern(source, dest, 0, 0, 3, -1);
   EXPECT_EQ(pixel_rows(dest), (Rows{{9, 5, 5}, {9, 7, 7}, {9, 9, 9}}));
}

TEST(Stretch, EqualsThePerPixelCallsOnAnyPlacement)
{
   Noise noise{3};
   BITMAP *source = noise_bitmap(8, 7, 5, noise);
   struct Place {
      int dx, dy, dw, dh;
   };
   // Inside, across every edge, wholly outside, shrunk, grown, empty.
   for (const Place p : {Place{0, 0, 7, 5}, Place{-3, -2, 13, 9}, Place{6, 4, 17, 11},
                         Place{20, 0, 4, 4}, Place{1, 1, 3, 2}, Place{2, 2, 0, 4},
                         Place{-1, 3, 15, 6}, Place{4, -4, 9, 12}, Place{0, -20, 5, 5}}) {
      BITMAP *want = create_bitmap_ex(8, 16, 10);
      BITMAP *got = create_bitmap_ex(8, 16, 10);
      clear_to_color(want, 200);
      clear_to_color(got, 200);
      per_pixel_stretch(source, want, p.dx, p.dy, p.dw, p.dh);
      stretch_pattern(source, got, p.dx, p.dy, p.dw, p.dh);
      EXPECT_EQ(pixel_values(got), pixel_values(want)) << p.dx << "," << p.dy << " " << p.dw << "x" << p.dh;
      destroy_bitmap(want);
      destroy_bitmap(got);
   }
   destroy_bitmap(source);
}
