// Pixel-exact synthesis on tiny memory bitmaps. Every expected row below was
// worked out by hand from the copy rule: output (stripWidth + i, y) takes
// output (i + depth(i, y), y), reads seeing earlier writes, reads outside
// the view giving 255.
#include <allegro.h>
#include <gtest/gtest.h>

#include <vector>

#include "stereo/dots.h"
#include "stereo/synthesis.h"

namespace {

using Rows = std::vector<std::vector<int>>;

class AllegroEnvironment : public ::testing::Environment {
 public:
   void SetUp() override { ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0); }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new AllegroEnvironment);

BITMAP *make_bitmap(const Rows &rows)
{
   BITMAP *b = create_bitmap_ex(8, static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++)
         putpixel(b, x, y, rows[y][x]);
   return b;
}

Rows pixels(BITMAP *b)
{
   Rows rows(b->h, std::vector<int>(b->w));
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++)
         rows[y][x] = getpixel(b, x, y);
   return rows;
}

// The display run's layout: a cleared surface with the depth picture at its
// top-left, the view a sub-bitmap stripWidth + W wide.
struct Stage {
   BITMAP *surface;
   BITMAP *view;
};

Stage stage(BITMAP *depth, int stripWidth, int surfaceWidth = -1, int surfaceHeight = -1)
{
   const int w = surfaceWidth > 0 ? surfaceWidth : depth->w + stripWidth;
   const int h = surfaceHeight > 0 ? surfaceHeight : depth->h;
   BITMAP *surface = create_bitmap_ex(8, w, h);
   clear_to_color(surface, 0);
   blit(depth, surface, 0, 0, 0, 0, depth->w, depth->h);
   return {surface, create_sub_bitmap(surface, 0, 0, depth->w + stripWidth, depth->h)};
}

}  // namespace

TEST(Stretch, MapsBySixteenSixteenSteps)
{
   BITMAP *source = make_bitmap({{0, 1, 2}});
   BITMAP *seven = create_bitmap_ex(8, 7, 1);
   stretch_pattern(source, seven, 0, 0, 7, 1);
   EXPECT_EQ(pixels(seven), (Rows{{0, 0, 0, 1, 1, 2, 2}}));
   BITMAP *nine = create_bitmap_ex(8, 9, 1);
   stretch_pattern(source, nine, 0, 0, 9, 1);
   EXPECT_EQ(pixels(nine), (Rows{{0, 0, 0, 0, 1, 1, 1, 2, 2}}));
}

TEST(Stretch, VerticalAndClipped)
{
   BITMAP *source = make_bitmap({{5, 6}, {7, 8}});
   BITMAP *dest = make_bitmap({{9, 9, 9}, {9, 9, 9}, {9, 9, 9}});
   set_clip_rect(dest, 0, 0, 1, 2);  // the third column is outside the clip
   stretch_pattern(source, dest, 0, 0, 3, 3);
   EXPECT_EQ(pixels(dest), (Rows{{5, 5, 9}, {5, 5, 9}, {7, 7, 9}}));
   stretch_pattern(source, dest, 0, 0, 0, 3);
   stretch_pattern(source, dest, 0, 0, 3, -1);
   EXPECT_EQ(pixels(dest), (Rows{{5, 5, 9}, {5, 5, 9}, {7, 7, 9}}));
}

TEST(Synthesis, FlatDepthRepeatsTheStripEveryStripWidth)
{
   BITMAP *depth = make_bitmap({{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}});
   Stage s = stage(depth, 2);
   unsigned char dots[2];
   seed_dots(42);  // dots 4, 1, 1, 8, 13, ...
   synthesise_rows(depth, s.view, s.surface, nullptr, 2, 1, 2, dots);
   EXPECT_EQ(pixels(s.view), (Rows{{4, 1, 4, 1, 4, 1, 4, 1}, {1, 8, 1, 8, 1, 8, 1, 8}}));
   EXPECT_EQ(dots[0], 1);
   EXPECT_EQ(dots[1], 8);
   EXPECT_EQ(next_dot(), 13);  // exactly stripWidth draws per row
}

TEST(Synthesis, DepthEqualToStripWidthKeepsWhatTheViewHolds)
{
   BITMAP *depth = make_bitmap({{2, 2, 2, 2}});
   Stage s = stage(depth, 2);
   unsigned char dots[2];
   seed_dots(42);
   synthesise_rows(depth, s.view, s.surface, nullptr, 2, 1, 1, dots);
   EXPECT_EQ(pixels(s.view), (Rows{{4, 1, 2, 2, 0, 0}}));
}

TEST(Synthesis, DepthAboveStripWidthReadsAheadAndPastTheEdge)
{
   BITMAP *depth = make_bitmap({{3, 3, 0, 5}});
   Stage s = stage(depth, 2);
   unsigned char dots[2];
   seed_dots(42);
   synthesise_rows(depth, s.view, s.surface, nullptr, 2, 1, 1, dots);
   EXPECT_EQ(pixels(s.view), (Rows{{4, 1, 5, 0, 5, 255}}));
}

TEST(Synthesis, PatternStacksRowsCopiesAndLeavesTheRemainder)
{
   BITMAP *depth = make_bitmap({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {5, 6, 0, 0}});
   BITMAP *pattern = make_bitmap({{10, 11}, {12, 13}});
   Stage s = stage(depth, 2);
   seed_dots(42);
   synthesise_rows(depth, s.view, s.surface, pattern, 2, 2, 2, nullptr);
   EXPECT_EQ(pixels(s.view), (Rows{{10, 11, 10, 11, 10, 11},
                                   {12, 13, 12, 13, 12, 13},
                                   {10, 11, 10, 11, 10, 11},
                                   {12, 13, 12, 13, 12, 13},
                                   {5, 6, 0, 255, 0, 255}}));
   EXPECT_EQ(next_dot(), 4);  // pattern mode never draws dots
}

TEST(Synthesis, PatternIsStretchedIntoTheStrip)
{
   BITMAP *depth = make_bitmap({{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}});
   BITMAP *pattern = make_bitmap({{1, 2, 3}});
   Stage s = stage(depth, 9);
   synthesise_rows(depth, s.view, s.surface, pattern, 9, 2, 1, nullptr);
   const std::vector<int> row = {1, 1, 1, 1, 2, 2, 2, 3, 3, 1, 1, 1, 1, 2, 2, 2, 3, 3};
   EXPECT_EQ(pixels(s.view), (Rows{row, row}));
}

TEST(Synthesis, StripHeightZeroDrawsNoPattern)
{
   BITMAP *depth = make_bitmap({{7, 0, 0}});
   BITMAP *pattern = make_bitmap({{10}});
   Stage s = stage(depth, 1);
   synthesise_rows(depth, s.view, s.surface, pattern, 1, 0, 3, nullptr);
   // Strip holds the depth picture's own 7; i0 reads (7) outside: 255.
   EXPECT_EQ(pixels(s.view), (Rows{{7, 255, 255, 255}}));
}

TEST(Synthesis, StripWidthZeroCopiesWithinTheViewWithoutDots)
{
   BITMAP *depth = make_bitmap({{1, 0, 2}});
   Stage s = stage(depth, 0);
   unsigned char dots[1];
   seed_dots(42);
   synthesise_rows(depth, s.view, s.surface, nullptr, 0, 1, 1, dots);
   EXPECT_EQ(pixels(s.view), (Rows{{0, 0, 255}}));
   EXPECT_EQ(next_dot(), 4);
}

TEST(Synthesis, DotsOutsideTheDotTargetsClipAreDroppedButStillDrawn)
{
   BITMAP *depth = make_bitmap({{0, 0}, {0, 0}, {0, 0}});
   BITMAP *screenLike = create_bitmap_ex(8, 4, 3);
   clear_to_color(screenLike, 9);
   blit(depth, screenLike, 0, 0, 0, 0, 2, 3);
   set_clip_rect(screenLike, 0, 0, 3, 1);  // two visible rows
   BITMAP *view = create_sub_bitmap(screenLike, 0, 0, 4, 3);
   unsigned char dots[2];
   seed_dots(42);
   synthesise_rows(depth, view, screenLike, nullptr, 2, 1, 3, dots);
   EXPECT_EQ(pixels(view), (Rows{{4, 1, 4, 1}, {1, 8, 1, 8}, {0, 0, 0, 0}}));
   EXPECT_EQ(next_dot(), 8);
}

TEST(Synthesis, RowsBelowAShorterViewAreWorkedButLeaveNoTrace)
{
   BITMAP *depth = make_bitmap({{0, 0}, {0, 0}, {0, 0}});
   BITMAP *surface = create_bitmap_ex(8, 4, 2);
   clear_to_color(surface, 0);
   BITMAP *view = create_sub_bitmap(surface, 0, 0, 4, 3);  // cut to 2 rows
   ASSERT_EQ(view->h, 2);
   unsigned char dots[2];
   seed_dots(42);
   synthesise_rows(depth, view, surface, nullptr, 2, 1, 3, dots);
   EXPECT_EQ(pixels(view), (Rows{{4, 1, 4, 1}, {1, 8, 1, 8}}));
   EXPECT_EQ(next_dot(), 8);
}
