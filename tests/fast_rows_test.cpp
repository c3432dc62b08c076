// The whole-row routines against the library's own per-pixel calls and its
// own writer: every result must be the same, byte for byte.
#include <allegro.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pictures/bitmap_block.h"
#include "pictures/formats/bmp.h"
#include "pictures/formats/bmp.h"
#include "pictures/grey_levels.h"
#include "pictures/memory_source.h"
#include "pictures/save.h"
#include "stereo/dots.h"
#include "stereo/stretch.h"
#include "stereo/synthesis.h"
#include "stereo/viewing.h"
#include "tests/test_files.h"
#include "tests/strip_layout.h"

namespace {

// A small generator of its own, so the fixtures do not move the dots.
struct Noise {
   uint32_t state;
   int next(int below)
   {
      state = state * 1103515245u + 12345u;
      return static_cast<int>((state >> 8) % static_cast<uint32_t>(below));
   }
};

BITMAP *noise_bitmap(int depth, int w, int h, Noise &noise, int below = 256)
{
   BITMAP *b = create_bitmap_ex(depth, w, h);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         putpixel(b, x, y, depth == 8 ? noise.next(below) : makecol_depth(depth, noise.next(256),
                                                                             noise.next(256),
                                                                             noise.next(256)));
   return b;
}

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
                    int rows)
{
   if (repeat)
      for (int64_t t = 0; t < static_cast<int64_t>(rows) * stripHeight; t += stripHeight)
         per_pixel_stretch(repeat, view, 0, static_cast<int>(t), stripWidth, stripHeight);
   for (int y = 0; y < depth->h; y++) {
      if (!repeat)
         for (int k = 0; k < stripWidth; k++)
            putpixel(view, k, y, next_dot());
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
   seed_dots(5);
   Outcome o;
   o.built = true;
   if (!rows) {
      per_pixel_rows(depth, view, repeat, l.strip, l.stripHeight, l.rows);
   } else if (l.display) {
      MarkedAsDisplay mark(view);
      o.built = synthesise_rows(depth, view, strip(l.strip, l.stripHeight, l.rows, repeat));
   } else {
      o.built = synthesise_rows(depth, view, strip(l.strip, l.stripHeight, l.rows, repeat));
   }
   o.surface = pixels(surface);
   o.nextDot = next_dot();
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

// save_picture's BMP bytes against the library's save_bitmap, on widths of
// every remainder mod 4, one row and more, every palette entry used, on
// whole bitmaps and on a sub-bitmap set in from its parent's edges.
TEST(BmpRows, WritesTheLibrarysBytes)
{
   TempDir dir;
   PALETTE pal;
   for (int i = 0; i < 256; i++) {
      pal[i].r = static_cast<unsigned char>(i % 64);
      pal[i].g = static_cast<unsigned char>((i * 5 + 1) % 64);
      pal[i].b = static_cast<unsigned char>(63 - i / 4);
      pal[i].filler = 0;
   }
   Noise noise{11};
   struct Size {
      int w, h;
   };
   for (const Size s : {Size{1, 1}, Size{2, 3}, Size{3, 1}, Size{4, 2}, Size{5, 7}, Size{6, 1},
                        Size{7, 4}, Size{8, 3}, Size{256, 2}, Size{1023, 300}}) {
      BITMAP *picture = noise_bitmap(8, s.w, s.h, noise);
      for (int x = 0; x < s.w && s.w >= 256; x++)
         putpixel(picture, x, 0, x % 256);  // every index at least once
      const std::string mine = dir.file("mine.bmp"), theirs = dir.file("theirs.bmp");
      std::string reason;
      ASSERT_TRUE(save_picture(mine, picture, pal, &reason)) << reason;
      ASSERT_EQ(save_bitmap(theirs.c_str(), picture, pal), 0);
      EXPECT_TRUE(read_bytes(mine) == read_bytes(theirs)) << s.w << " x " << s.h;
      destroy_bitmap(picture);
   }
   BITMAP *parent = noise_bitmap(8, 37, 19, noise);
   BITMAP *inner = create_sub_bitmap(parent, 3, 2, 30, 15);
   const std::string mine = dir.file("inner.bmp"), theirs = dir.file("inner-library.bmp");
   std::string reason;
   ASSERT_TRUE(save_picture(mine, inner, pal, &reason)) << reason;
   ASSERT_EQ(save_bitmap(theirs.c_str(), inner, pal), 0);
   EXPECT_TRUE(read_bytes(mine) == read_bytes(theirs)) << "sub-bitmap";
   destroy_bitmap(inner);
   destroy_bitmap(parent);
}

TEST(BmpRows, TakesOnly8BitPicturesWithLibraryPalettes)
{
   BITMAP *eight = create_bitmap_ex(8, 3, 3);
   BITMAP *deep = create_bitmap_ex(24, 3, 3);
   PALETTE pal = {};
   EXPECT_TRUE(bmp_rows_fit(eight, pal));
   EXPECT_FALSE(bmp_rows_fit(deep, pal));
   EXPECT_FALSE(bmp_rows_fit(eight, nullptr));
   pal[200].g = 64;  // beyond the library's 6 bits
   EXPECT_FALSE(bmp_rows_fit(eight, pal));
   destroy_bitmap(eight);
   destroy_bitmap(deep);
}

TEST(BmpRows, StopsAtTheFirstFailedWrite)
{
   BITMAP *picture = create_bitmap_ex(8, 9, 9);
   clear_to_color(picture, 3);
   PALETTE pal = {};
   // A pipe nobody reads any more: the first write fails with EPIPE.
   int ends[2];
   ASSERT_EQ(pipe(ends), 0);
   close(ends[0]);
   void (*before)(int) = signal(SIGPIPE, SIG_IGN);
   EXPECT_EQ(write_bmp_rows(ends[1], picture, pal), EPIPE);
   signal(SIGPIPE, before);
   close(ends[1]);
   destroy_bitmap(picture);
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

// The reader is handed the file itself exactly when rewriting would leave
// it as it is.
TEST(BmpAsIs, AgreesWithTheRewrite)
{
   TempDir dir;
   Noise noise{9};
   BITMAP *picture = noise_bitmap(8, 6, 4, noise);
   PALETTE pal = {};
   ASSERT_EQ(save_bitmap(dir.file("p.bmp").c_str(), picture, pal), 0);
   destroy_bitmap(picture);
   const std::vector<uint8_t> plain = read_bytes(dir.file("p.bmp"));
   auto with = [&](size_t at, std::vector<uint8_t> bytes) {
      std::vector<uint8_t> f = plain;
      for (size_t k = 0; k < bytes.size(); k++)
         f[at + k] = bytes[k];
      return f;
   };
   struct Case {
      const char *name;
      std::vector<uint8_t> file;
   };
   const Case cases[] = {
      {"plain", plain},
      {"top-down", with(22, {0xFC, 0xFF, 0xFF, 0xFF})},
      {"run-length 8", with(30, {1, 0, 0, 0})},
      {"run-length 4", with(30, {2, 0, 0, 0})},
      {"OS/2 header", with(14, {12, 0, 0, 0})},
      {"108-byte header", with(14, {108, 0, 0, 0})},
      {"unknown header", with(14, {41, 0, 0, 0})},
      {"not a BMP", with(0, {'M', 'B'})},
      {"header cut short", std::vector<uint8_t>(plain.begin(), plain.begin() + 40)},
      {"17 bytes", std::vector<uint8_t>(plain.begin(), plain.begin() + 17)},
   };
   for (const Case &c : cases) {
      std::vector<uint8_t> rewritten = c.file;
      Reason reason = Reason::None;
      const bool unchanged = rewrite_modern_bmp(rewritten, &reason) && rewritten == c.file;
      EXPECT_EQ(bmp_kept_as_is(c.file), unchanged) << c.name;
   }
}

TEST(BitmapBlock, OnlyRowsThatFollowOneAnother)
{
   BITMAP *whole = create_bitmap_ex(8, 7, 5);
   BITMAP *inner = create_sub_bitmap(whole, 1, 1, 5, 3);
   BITMAP *fullWidth = create_sub_bitmap(whole, 0, 2, 7, 3);
   BITMAP *deep = create_bitmap_ex(32, 7, 5);
   EXPECT_EQ(bitmap_block(whole), whole->line[0]);
   EXPECT_EQ(bitmap_block(fullWidth), whole->line[2]);
   EXPECT_EQ(bitmap_block(inner), nullptr);
   EXPECT_EQ(bitmap_block(deep), nullptr);
   for (BITMAP *b : {inner, fullWidth, whole, deep})
      destroy_bitmap(b);
}
