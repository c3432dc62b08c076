// Small 8-bit pictures and palettes made in code, and picture files the
// library itself writes from them.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// `w` x `h` pixels of (x * 7 + y * 13) mod 256.
inline BITMAP *pattern_picture(int w, int h)
{
   BITMAP *b = create_bitmap_ex(8, w, h);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         putpixel(b, x, y, (x * 7 + y * 13) & 255);
   return b;
}

// A palette of 6-bit entries, different for each `seed`.
inline void pattern_palette(RGB *pal, int seed)
{
   for (int i = 0; i < 256; i++) {
      pal[i].r = static_cast<unsigned char>((i + seed) & 63);
      pal[i].g = static_cast<unsigned char>((i * 3 + seed) & 63);
      pal[i].b = static_cast<unsigned char>((255 - i + seed) & 63);
      pal[i].filler = 0;
   }
}

// `b` written by the library's save_bitmap with pattern_palette(5), at the
// colour depth `depth`.
inline void save_with_library(const std::string &path, BITMAP *b, int depth = 8)
{
   PALETTE pal;
   pattern_palette(pal, 5);
   BITMAP *out = b;
   if (depth != 8) {
      select_palette(pal);
      out = create_bitmap_ex(depth, b->w, b->h);
      blit(b, out, 0, 0, 0, 0, b->w, b->h);
      unselect_palette();
   }
   ASSERT_EQ(save_bitmap(path.c_str(), out, pal), 0) << path;
   if (out != b)
      destroy_bitmap(out);
}

// Whether two 8-bit pictures have the same size and pixels.
inline bool same_pixels(BITMAP *a, BITMAP *b)
{
   if (a->w != b->w || a->h != b->h)
      return false;
   for (int y = 0; y < a->h; y++)
      if (memcmp(a->line[y], b->line[y], static_cast<size_t>(a->w)) != 0)
         return false;
   return true;
}

// A small generator of its own, so the fixtures do not move the dots.
struct Noise {
   uint32_t state;
   int next(int below)
   {
      state = state * 1103515245u + 12345u;
      return static_cast<int>((state >> 8) % static_cast<uint32_t>(below));
   }
};

inline BITMAP *noise_bitmap(int depth, int w, int h, Noise &noise, int below = 256)
{
   BITMAP *b = create_bitmap_ex(depth, w, h);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         putpixel(b, x, y, depth == 8 ? noise.next(below) : makecol_depth(depth, noise.next(256),
                                                                             noise.next(256),
                                                                             noise.next(256)));
   return b;
}

// Small pictures written out row by row, as the tests give them.
using PixelRows = std::vector<std::vector<int>>;

inline BITMAP *bitmap_of(const PixelRows &rows)
{
   BITMAP *b = create_bitmap_ex(8, static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++)
         putpixel(b, x, y, rows[y][x]);
   return b;
}

inline PixelRows pixel_rows(BITMAP *b)
{
   PixelRows rows(b->h, std::vector<int>(b->w));
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++)
         rows[y][x] = getpixel(b, x, y);
   return rows;
}
