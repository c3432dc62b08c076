/*
 * Resizes a pattern to the strip by one of two routes, chosen by pattern_tile from its colour
 * depth. 8-bit pixels are palette indices, which cannot be averaged, so they are picked whole by
 * fixed-point steps. 32-bit pixels are blended across and then down with weights from taps, and
 * rounded once at the end.
 */
#include "stereo/stretch.h"

#include <allegro.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

template <typename Pixel>
void stretch_rows(BITMAP *source, BITMAP *dest, int dx, int dy, int dw, int dh)
{
   // The step is rounded down, so the last index stays inside the source, and an exact ratio can
   // land one pixel low: 2 pixels to 6 gives 131072 / 6 = 21845, and i = 3 reads 65535 >> 16 = 0,
   // not 1. In 64 bits a width of 32768 or more does not overflow the shift.
   const int64_t xstep = (static_cast<int64_t>(source->w) << 16) / dw;
   const int64_t ystep = (static_cast<int64_t>(source->h) << 16) / dh;
   // The part of 0 .. dw - 1 that falls inside `dest`: dx = -3, dw = 10 and a width of 5 give i
   // from 3 to 7, written to columns 0 to 4. The source index still counts from the unclipped
   // edge.
   const int64_t i0 = std::max<int64_t>(0, -static_cast<int64_t>(dx));
   const int64_t i1 = std::min<int64_t>(dw, static_cast<int64_t>(dest->w) - dx);
   if (i0 >= i1)
      return;
   for (int j = 0; j < dh; j++) {
      const int64_t y = static_cast<int64_t>(dy) + j;
      if (y < 0 || y >= dest->h)
         continue;
      const Pixel *from = reinterpret_cast<const Pixel *>(source->line[static_cast<int>((j * ystep) >> 16)]);
      Pixel *to = reinterpret_cast<Pixel *>(dest->line[y]) + dx + i0;
      for (int64_t i = i0; i < i1; i++)
         to[i - i0] = from[(i * xstep) >> 16];
   }
}

// One axis of the resampling: for each destination index, the source
// indices it takes and their weights, which add up to 1.
struct Taps {
   std::vector<int> first;              // of each destination index
   std::vector<std::vector<double>> weight;
};

// Both lengths must be 1 or more. Equal lengths take the first branch and give one tap of weight 1
// each.
Taps taps(int from, int to)
{
   Taps t;
   const double scale = static_cast<double>(from) / to;
   for (int i = 0; i < to; i++) {
      std::vector<double> w;
      int first = 0;
      if (scale >= 1) {
         const double start = i * scale, end = (i + 1) * scale;
         first = static_cast<int>(std::floor(start));
         // Shrinking 5 to 2, scale is 2.5: index 0 takes pixels 0 to 2 at 0.4, 0.4, 0.2 and index
         // 1 pixels 2 to 4 at 0.2, 0.4, 0.4. The test against `from` stops a rounding error in
         // `end` from adding a tap past the source.
         for (int x = first; x < from && x < end; x++)
            w.push_back((std::min<double>(x + 1, end) - std::max<double>(x, start)) / scale);
      } else {
         // Growing 2 to 4: index 1 lies at 0.25 and weighs pixels 0 and 1 by 0.75 and 0.25; index
         // 0 lies at -0.25, where both neighbours clamp to pixel 0 and one tap is left.
         const double at = (i + 0.5) * scale - 0.5;
         const int x0 = static_cast<int>(std::floor(at));
         const double f = at - x0;
         // Outside the picture the edge pixel stands in.
         first = std::clamp(x0, 0, from - 1);
         const int x1 = std::clamp(x0 + 1, 0, from - 1);
         if (x1 == first) {
            w.push_back(1);
         } else {
            w.push_back(1 - f);
            w.push_back(f);
         }
      }
      t.first.push_back(first);
      t.weight.push_back(w);
   }
   return t;
}

}  // namespace

void stretch_pattern(BITMAP *source, BITMAP *dest, int dx, int dy, int dw, int dh)
{
   // Keeps the step divisions from dividing by zero; an empty size draws nothing.
   if (source->w <= 0 || source->h <= 0 || dw <= 0 || dh <= 0)
      return;
   if (bitmap_color_depth(source) == 32)
      stretch_rows<uint32_t>(source, dest, dx, dy, dw, dh);
   else
      stretch_rows<unsigned char>(source, dest, dx, dy, dw, dh);
}

void resample_colours(BITMAP *source, BITMAP *dest)
{
   const int sw = source->w, sh = source->h, dw = dest->w, dh = dest->h;
   const Taps across = taps(sw, dw), down = taps(sh, dh);
   // Across first, into three components a pixel kept unrounded.
   std::vector<double> wide(static_cast<size_t>(sh) * dw * 3);
   for (int y = 0; y < sh; y++) {
      const uint32_t *from = reinterpret_cast<const uint32_t *>(source->line[y]);
      double *to = wide.data() + static_cast<size_t>(y) * dw * 3;
      for (int i = 0; i < dw; i++) {
         double r = 0, g = 0, b = 0;
         const std::vector<double> &w = across.weight[i];
         for (size_t k = 0; k < w.size(); k++) {
            const int c = static_cast<int>(from[across.first[i] + static_cast<int>(k)]);
            r += w[k] * getr32(c);
            g += w[k] * getg32(c);
            b += w[k] * getb32(c);
         }
         to[3 * i] = r;
         to[3 * i + 1] = g;
         to[3 * i + 2] = b;
      }
   }
   // Rounded through a 4 x 4 ordered dither, each component at its own
   // phase: a smooth stretch of the pattern rounded to the nearest level
   // leaves runs of equal pixels as long as the enlargement, which the eye
   // reads as flat patches; the dither keeps every pixel within one level.
   static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
   const auto component = [](double v, int i, int j) {
      // The threshold runs from 1/32 to 31/32, so a whole value stays as it is, even with a tiny
      // error in the weighted sum, while 100.5 becomes 101 in 8 of the 16 cells and 100 in the
      // rest.
      const double t = (kBayer[j & 3][i & 3] + 0.5) / 16;
      return std::clamp(static_cast<int>(std::floor(v + t)), 0, 255);
   };
   for (int j = 0; j < dh; j++) {
      uint32_t *to = reinterpret_cast<uint32_t *>(dest->line[j]);
      const std::vector<double> &w = down.weight[j];
      for (int i = 0; i < dw; i++) {
         double r = 0, g = 0, b = 0;
         for (size_t k = 0; k < w.size(); k++) {
            // Row first[j] + k of the widened picture, whose rows are already dw pixels long.
            const double *p = wide.data() + (static_cast<size_t>(down.first[j]) + k) * dw * 3 + 3 * i;
            r += w[k] * p[0];
            g += w[k] * p[1];
            b += w[k] * p[2];
         }
         to[i] = static_cast<uint32_t>(
             makecol32(component(r, i, j), component(g, i + 1, j + 2), component(b, i + 2, j + 1)));
      }
   }
}

BITMAP *pattern_tile(const StripLayout &layout)
{
   BITMAP *pattern = layout.pattern;
   const int depth = bitmap_color_depth(pattern);
   // The caller owns the tile and destroys it.
   BITMAP *tile = create_bitmap_ex(depth, layout.stripWidth, pattern_height(layout));
   if (!tile)
      return nullptr;
   if (depth == 32)
      resample_colours(pattern, tile);
   else
      stretch_pattern(pattern, tile, 0, 0, tile->w, tile->h);
   return tile;
}
