// Pixel-exact synthesis on tiny memory bitmaps. Every expected row below was
// worked out by hand from the copy rule: output (stripWidth + i, y) takes
// output (i + depth(i, y), y), reads seeing earlier writes, reads outside
// the view giving 255.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "stereo/dots.h"
#include "stereo/linked.h"
#include "stereo/stage.h"
#include "stereo/stretch.h"
#include "stereo/synthesis.h"
#include "tests/per_pixel.h"
#include "tests/strip_layout.h"
#include "tests/test_pictures.h"

namespace {

using Rows = PixelRows;

}  // namespace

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
      BITMAP *depth = bitmap_of(c.depth);
      BITMAP *pattern = c.pattern.empty() ? nullptr : bitmap_of(c.pattern);
      Stage s;
      ASSERT_TRUE(set_up_stage(depth, depth->w + c.stripWidth, 0, nullptr, &s));
      Dots dots = seeded_dots(42);
      ASSERT_TRUE(synthesise_rows(depth, s.view, strip(c.stripWidth, c.stripHeight, c.rows, pattern), &dots));
      EXPECT_EQ(pixel_rows(s.view), c.want) << c.name;
      EXPECT_EQ(next_dot(&dots), c.nextDot) << c.name;
      release_stage(&s);
      if (pattern)
         destroy_bitmap(pattern);
      destroy_bitmap(depth);
   }
}

TEST(Synthesis, RowsBelowAShorterViewAreWorkedButLeaveNoTrace)
{
   BITMAP *depth = bitmap_of({{0, 0}, {0, 0}, {0, 0}});
   BITMAP *surface = create_bitmap_ex(8, 4, 2);
   clear_to_color(surface, 0);
   BITMAP *view = create_sub_bitmap(surface, 0, 0, 4, 3);  // cut to 2 rows
   ASSERT_EQ(view->h, 2);
   Dots dots = seeded_dots(42);
   ASSERT_TRUE(synthesise_rows(depth, view, strip(2, 1, 3), &dots));
   EXPECT_EQ(pixel_rows(view), (Rows{{4, 1, 4, 1}, {1, 8, 1, 8}}));
   EXPECT_EQ(next_dot(&dots), 8);
}

// Both methods tell every row as they finish it, in order, rows below a
// shorter view included: what the progress of a long picture counts.
TEST(Synthesis, EveryRowIsToldAsItIsDone)
{
   BITMAP *depth = bitmap_of({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {2, 0, 0}});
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

namespace {

// The copy method as the library's calls do it, pixel by pixel.
void per_pixel_rows(BITMAP *depth, BITMAP *view, BITMAP *repeat, int stripWidth, int stripHeight,
                    int rows, Dots *dots)
{
   if (repeat)
      for (int64_t t = 0; t < static_cast<int64_t>(rows) * stripHeight; t += stripHeight)
         per_pixel_stretch(repeat, view, 0, static_cast<int>(t), stripWidth, stripHeight);
   for (int y = 0; y < depth->h; y++) {
      if (!repeat)
         for (int k = 0; k < stripWidth; k++)
            putpixel(view, k, y, next_dot(dots));
      for (int i = 0; i < depth->w; i++)
         putpixel(view, stripWidth + i, y, getpixel(view, i + getpixel(depth, i, y), y));
   }
}

// A memory bitmap taken for the display's: is_memory_bitmap() says no, so
// the routines go the display's way, reading and blitting whole rows.
struct MarkedAsDisplay {
   BITMAP *b;
   explicit MarkedAsDisplay(BITMAP *bitmap) : b(bitmap) { b->id |= BMP_ID_VIDEO; }
   ~MarkedAsDisplay() { b->id &= ~BMP_ID_VIDEO; }
};

struct Layout {
   const char *name;
   int depthW, depthH, strip, stripHeight, rows;
   int deepest;           // depth values 0 .. deepest - 1
   bool pattern;
   int viewW, viewH;      // the surface the view is cut from; 0: as large as the stereogram
   bool display;          // the view on a bitmap taken for the display
};

const Layout kLayouts[] = {
   {"dots, shallow", 23, 9, 5, 1, 1, 5, false, 0, 0, false},
   {"dots, depth beyond the strip", 17, 6, 4, 1, 1, 12, false, 0, 0, false},
   {"pattern, stretched, deep", 29, 13, 7, 3, 4, 11, true, 0, 0, false},
   {"pattern taller than the rows", 11, 5, 3, 4, 2, 4, true, 0, 0, false},
   {"strip 0 wide", 9, 4, 0, 1, 1, 3, false, 0, 0, false},
   {"view cut short by its surface", 31, 20, 6, 1, 1, 8, false, 25, 12, false},
   {"pattern, view cut short by its surface", 19, 10, 4, 2, 5, 6, true, 20, 7, false},
   {"display: dots, cut to the screen", 40, 30, 8, 1, 1, 10, false, 33, 17, true},
   {"display: pattern", 26, 14, 5, 3, 4, 9, true, 0, 0, true},
   {"display: pattern, cut to the screen", 26, 14, 5, 3, 4, 9, true, 28, 8, true},
   {"display: a strip wider and taller than the screen", 30, 12, 30, 12, 1, 4, true, 25, 8, true},
};

// The stereogram and the generator's next value after a synthesis by the
// product's row routines (else by the per-pixel oracle) on `layout`.
struct Outcome {
   std::vector<int> surface;
   int nextDot;
   bool built;
};

Outcome synthesise(const Layout &l, bool rows)
{
   Noise noise{7u + static_cast<uint32_t>(l.depthW)};
   BITMAP *depth = noise_bitmap(8, l.depthW, l.depthH, noise, l.deepest);
   BITMAP *repeat = l.pattern ? noise_bitmap(8, 5, 3, noise) : nullptr;
   const int outW = l.depthW + l.strip;
   BITMAP *surface = create_bitmap_ex(8, l.viewW ? l.viewW : outW, l.viewH ? l.viewH : l.depthH);
   clear_to_color(surface, 0);
   blit(depth, surface, 0, 0, 0, 0, depth->w, depth->h);
   BITMAP *view = create_sub_bitmap(surface, 0, 0, outW, l.depthH);
   Dots dots = seeded_dots(5);
   Outcome o;
   o.built = true;
   if (!rows) {
      per_pixel_rows(depth, view, repeat, l.strip, l.stripHeight, l.rows, &dots);
   } else if (l.display) {
      MarkedAsDisplay mark(view);
      o.built = synthesise_rows(depth, view, strip(l.strip, l.stripHeight, l.rows, repeat), &dots);
   } else {
      o.built = synthesise_rows(depth, view, strip(l.strip, l.stripHeight, l.rows, repeat), &dots);
   }
   o.surface = pixel_values(surface);
   o.nextDot = next_dot(&dots);
   destroy_bitmap(view);
   destroy_bitmap(surface);
   destroy_bitmap(depth);
   if (repeat)
      destroy_bitmap(repeat);
   return o;
}

}  // namespace

// The synthesis's whole-row routines against the library's own per-pixel
// calls: every result must be the same, byte for byte.
TEST(Synthesis, TheRowRoutinesEqualThePerPixelCalls)
{
   for (const Layout &l : kLayouts) {
      const Outcome expected = synthesise(l, false);
      const Outcome got = synthesise(l, true);
      ASSERT_TRUE(got.built) << l.name;
      EXPECT_EQ(got.surface, expected.surface) << l.name;
      EXPECT_EQ(got.nextDot, expected.nextDot) << l.name << ": the dots drawn differ in number";
   }
}
