// Pixel-exact synthesis on tiny memory bitmaps. Every expected row below was
// worked out by hand from the copy rule: output (stripWidth + i, y) takes
// output (i + depth(i, y), y), reads seeing earlier writes, reads outside
// the view giving 255.
#include <allegro.h>
#include <gtest/gtest.h>

#include <vector>

#include "stereo/dots.h"
#include "stereo/linked.h"
#include "stereo/stage.h"
#include "stereo/stretch.h"
#include "stereo/synthesis.h"
#include "tests/strip_layout.h"

namespace {

using Rows = std::vector<std::vector<int>>;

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

TEST(Stretch, VerticalAndPartlyOutside)
{
   BITMAP *source = make_bitmap({{5, 6}, {7, 8}});
   BITMAP *dest = make_bitmap({{9, 9, 9}, {9, 9, 9}, {9, 9, 9}});
   // 3 x 3 at (1, -1): source columns 0, 0, 1 and rows 0, 0, 1; the top row
   // and the right column fall outside.
   stretch_pattern(source, dest, 1, -1, 3, 3);
   EXPECT_EQ(pixels(dest), (Rows{{9, 5, 5}, {9, 7, 7}, {9, 9, 9}}));
   stretch_pattern(source, dest, 0, 0, 0, 3);
   stretch_pattern(source, dest, 0, 0, 3, -1);
   EXPECT_EQ(pixels(dest), (Rows{{9, 5, 5}, {9, 7, 7}, {9, 9, 9}}));
}

// Each case on the run's own stage: the depth picture at the top left of a
// cleared surface, the view stripWidth + W wide; dots seeded with 42 (4, 1,
// 1, 8, 13, ...).
TEST(Synthesis, TheCopyRuleOnTinyPictures)
{
   const struct {
      const char *name;
      Rows depth;
      Rows pattern;  // none: random dots
      int stripWidth, stripHeight, rows;
      Rows want;
      int nextDot;  // the generator's next draw afterwards
   } cases[] = {
      {"flat depth repeats the strip every strip width", {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}, {},
       2, 1, 2, {{4, 1, 4, 1, 4, 1, 4, 1}, {1, 8, 1, 8, 1, 8, 1, 8}}, 13},
      {"depth equal to the strip width keeps what the view holds", {{2, 2, 2, 2}}, {}, 2, 1, 1,
       {{4, 1, 2, 2, 0, 0}}, 1},
      {"depth above the strip width reads ahead and past the edge", {{3, 3, 0, 5}}, {}, 2, 1, 1,
       {{4, 1, 5, 0, 5, 255}}, 1},
      {"a pattern stacks its rows, is copied and leaves the remainder",
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {5, 6, 0, 0}}, {{10, 11}, {12, 13}}, 2,
       2, 2,
       {{10, 11, 10, 11, 10, 11},
        {12, 13, 12, 13, 12, 13},
        {10, 11, 10, 11, 10, 11},
        {12, 13, 12, 13, 12, 13},
        {5, 6, 0, 255, 0, 255}},
       4},
      {"a pattern is stretched into the strip", {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
       {{1, 2, 3}}, 9, 2, 1,
       {{1, 1, 1, 1, 2, 2, 2, 3, 3, 1, 1, 1, 1, 2, 2, 2, 3, 3},
        {1, 1, 1, 1, 2, 2, 2, 3, 3, 1, 1, 1, 1, 2, 2, 2, 3, 3}},
       4},
      // The strip holds the depth picture's own 7; i0 reads (7) outside: 255.
      {"a strip 0 rows high draws no pattern", {{7, 0, 0}}, {{10}}, 1, 0, 3, {{7, 255, 255, 255}}, 4},
      {"a strip 0 pixels wide copies within the view, without dots", {{1, 0, 2}}, {}, 0, 1, 1,
       {{0, 0, 255}}, 4},
   };
   for (const auto &c : cases) {
      BITMAP *depth = make_bitmap(c.depth);
      BITMAP *pattern = c.pattern.empty() ? nullptr : make_bitmap(c.pattern);
      Stage s;
      ASSERT_TRUE(set_up_stage(depth, depth->w + c.stripWidth, 0, nullptr, &s));
      Dots dots = seeded_dots(42);
      ASSERT_TRUE(synthesise_rows(depth, s.view, strip(c.stripWidth, c.stripHeight, c.rows, pattern), &dots));
      EXPECT_EQ(pixels(s.view), c.want) << c.name;
      EXPECT_EQ(next_dot(&dots), c.nextDot) << c.name;
      release_stage(&s);
      if (pattern)
         destroy_bitmap(pattern);
      destroy_bitmap(depth);
   }
}

TEST(Synthesis, RowsBelowAShorterViewAreWorkedButLeaveNoTrace)
{
   BITMAP *depth = make_bitmap({{0, 0}, {0, 0}, {0, 0}});
   BITMAP *surface = create_bitmap_ex(8, 4, 2);
   clear_to_color(surface, 0);
   BITMAP *view = create_sub_bitmap(surface, 0, 0, 4, 3);  // cut to 2 rows
   ASSERT_EQ(view->h, 2);
   Dots dots = seeded_dots(42);
   ASSERT_TRUE(synthesise_rows(depth, view, strip(2, 1, 3), &dots));
   EXPECT_EQ(pixels(view), (Rows{{4, 1, 4, 1}, {1, 8, 1, 8}}));
   EXPECT_EQ(next_dot(&dots), 8);
}

// Both methods tell every row as they finish it, in order, rows below a
// shorter view included: what the progress of a long picture counts.
TEST(Synthesis, EveryRowIsToldAsItIsDone)
{
   BITMAP *depth = make_bitmap({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {2, 0, 0}});
   BITMAP *view = create_bitmap_ex(8, 4, 4);
   BITMAP *shorter = create_bitmap_ex(8, 4, 2);
   for (BITMAP *v : {view, shorter}) {
      std::vector<int> told;
      Dots dots;
      ASSERT_TRUE(synthesise_rows(depth, v, strip(1, 1, 4), &dots, [&](int rows) { told.push_back(rows); }));
      EXPECT_EQ(told, (std::vector<int>{1, 2, 3, 4}));
   }
   std::vector<int> told;
   BITMAP *linkedView = create_bitmap_ex(8, 3, 4);
   ASSERT_TRUE(synthesise_linked(depth, linkedView, strip(2, 1, 4), 1.0 / 3, Dots(),
                                 [&](int rows) { told.push_back(rows); }));
   EXPECT_EQ(told, (std::vector<int>{1, 2, 3, 4}));
   for (BITMAP *b : {depth, view, shorter, linkedView})
      destroy_bitmap(b);
}
