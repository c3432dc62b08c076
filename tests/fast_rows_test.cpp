// The synthesis's whole-row routines against the library's own per-pixel
// calls: every result must be the same, byte for byte.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stereo/dots.h"
#include "stereo/stretch.h"
#include "stereo/synthesis.h"
#include "stereo/viewing.h"
#include "tests/strip_layout.h"
#include "tests/test_files.h"
#include "tests/test_pictures.h"

namespace {

std::vector<int> pixels(BITMAP *b)
{
   std::vector<int> out;
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++)
         out.push_back(getpixel(b, x, y));
   return out;
}

// The copy method as the library's calls do it, pixel by pixel: the oracle
// the row routines are held to.
void per_pixel_stretch(BITMAP *source, BITMAP *dest, int dx, int dy, int dw, int dh)
{
   if (source->w <= 0 || source->h <= 0 || dw <= 0 || dh <= 0)
      return;
   const int64_t xstep = (static_cast<int64_t>(source->w) << 16) / dw;
   const int64_t ystep = (static_cast<int64_t>(source->h) << 16) / dh;
   for (int j = 0; j < dh; j++)
      for (int i = 0; i < dw; i++)
         putpixel(dest, dx + i, dy + j,
                  getpixel(source, static_cast<int>((i * xstep) >> 16),
                           static_cast<int>((j * ystep) >> 16)));
}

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
   o.surface = pixels(surface);
   o.nextDot = next_dot(&dots);
   destroy_bitmap(view);
   destroy_bitmap(surface);
   destroy_bitmap(depth);
   if (repeat)
      destroy_bitmap(repeat);
   return o;
}

}  // namespace

TEST(FastRows, SynthesisEqualsThePerPixelCalls)
{
   for (const Layout &l : kLayouts) {
      const Outcome expected = synthesise(l, false);
      const Outcome got = synthesise(l, true);
      ASSERT_TRUE(got.built) << l.name;
      EXPECT_EQ(got.surface, expected.surface) << l.name;
      EXPECT_EQ(got.nextDot, expected.nextDot) << l.name << ": the dots drawn differ in number";
   }
}

TEST(FastRows, StretchEqualsThePerPixelCallsOnAnyPlacement)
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
      EXPECT_EQ(pixels(got), pixels(want)) << p.dx << "," << p.dy << " " << p.dw << "x" << p.dh;
      destroy_bitmap(want);
      destroy_bitmap(got);
   }
   destroy_bitmap(source);
}

TEST(FastRows, LargestValueFindsItAnywhereInTheRow)
{
   // Widths below, at and past the sixteen lanes; the largest value first,
   // inside the lanes, in the tail beyond them and in the last row.
   for (const int w : {1, 15, 16, 17, 35})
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

