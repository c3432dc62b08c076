// The library's own per-pixel calls, as the oracles the row routines are
// held to.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <vector>

// Every pixel of `b`, row by row.
inline std::vector<int> pixel_values(BITMAP *b)
{
   std::vector<int> out;
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++)
         out.push_back(getpixel(b, x, y));
   return out;
}

// The pattern stretched as the library's calls do it, pixel by pixel, by
// 16.16 steps.
inline void per_pixel_stretch(BITMAP *source, BITMAP *dest, int dx, int dy, int dw, int dh)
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
