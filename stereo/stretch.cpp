#include "stereo/stretch.h"

#include <allegro.h>

#include <algorithm>
#include <cstdint>

void stretch_pattern(BITMAP *source, BITMAP *dest, int dx, int dy, int dw, int dh)
{
   if (source->w <= 0 || source->h <= 0 || dw <= 0 || dh <= 0)
      return;
   const int64_t xstep = (static_cast<int64_t>(source->w) << 16) / dw;
   const int64_t ystep = (static_cast<int64_t>(source->h) << 16) / dh;
   const int64_t i0 = std::max<int64_t>(0, -static_cast<int64_t>(dx));
   const int64_t i1 = std::min<int64_t>(dw, static_cast<int64_t>(dest->w) - dx);
   if (i0 >= i1)
      return;
   for (int j = 0; j < dh; j++) {
      const int64_t y = static_cast<int64_t>(dy) + j;
      if (y < 0 || y >= dest->h)
         continue;
      const unsigned char *from = source->line[static_cast<int>((j * ystep) >> 16)];
      unsigned char *to = dest->line[y] + dx + i0;
      for (int64_t i = i0; i < i1; i++)
         to[i - i0] = from[(i * xstep) >> 16];
   }
}
