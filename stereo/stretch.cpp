#include "stereo/stretch.h"

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <cstdint>

#include "stereo/bitmap_rows.h"

bool stretch_pattern_by_rows(BITMAP *source, BITMAP *dest, int dx, int dy, int dw, int dh)
{
   if (!eight_bit(source) || !is_memory_bitmap(source) || !eight_bit(dest) || !dest->clip ||
       _drawing_mode != DRAW_MODE_SOLID)
      return false;
   if (source->w <= 0 || source->h <= 0 || dw <= 0 || dh <= 0)
      return true;
   const int64_t xstep = (static_cast<int64_t>(source->w) << 16) / dw;
   const int64_t ystep = (static_cast<int64_t>(source->h) << 16) / dh;
   const Span span = writable(dest);
   const int64_t i0 = std::max<int64_t>(0, static_cast<int64_t>(span.x0) - dx);
   const int64_t i1 = std::min<int64_t>(dw, static_cast<int64_t>(span.x1) - dx);
   if (i0 >= i1)
      return true;
   const bool inMemory = is_memory_bitmap(dest);
   BITMAP *row = nullptr;
   if (!inMemory) {
      row = create_bitmap_ex(8, static_cast<int>(i1 - i0), 1);
      if (!row)
         return false;
   }
   for (int j = 0; j < dh; j++) {
      const int64_t y = static_cast<int64_t>(dy) + j;
      if (y < span.y0 || y >= span.y1)
         continue;
      const unsigned char *from = source->line[static_cast<int>((j * ystep) >> 16)];
      unsigned char *to = inMemory ? dest->line[y] + dx + i0 : row->line[0];
      for (int64_t i = i0; i < i1; i++)
         to[i - i0] = from[(i * xstep) >> 16];
      if (row)
         blit(row, dest, 0, 0, static_cast<int>(dx + i0), static_cast<int>(y),
              static_cast<int>(i1 - i0), 1);
   }
   if (row)
      destroy_bitmap(row);
   return true;
}

void stretch_pattern(BITMAP *source, BITMAP *dest, int dx, int dy, int dw, int dh)
{
   if (stretch_pattern_by_rows(source, dest, dx, dy, dw, dh))
      return;
   if (source->w <= 0 || source->h <= 0 || dw <= 0 || dh <= 0)
      return;
   const int64_t xstep = (static_cast<int64_t>(source->w) << 16) / dw;
   const int64_t ystep = (static_cast<int64_t>(source->h) << 16) / dh;
   for (int j = 0; j < dh; j++) {
      const int sy = static_cast<int>((j * ystep) >> 16);
      for (int i = 0; i < dw; i++) {
         const int sx = static_cast<int>((i * xstep) >> 16);
         putpixel(dest, dx + i, dy + j, getpixel(source, sx, sy));
      }
   }
}
