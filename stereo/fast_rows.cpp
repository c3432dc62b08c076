#include "stereo/fast_rows.h"

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "stereo/dots.h"
#include "stereo/synthesis.h"

namespace {

bool eight_bit(BITMAP *b)
{
   return b && bitmap_color_depth(b) == 8 && is_linear_bitmap(b);
}

// Where a putpixel on `b` lands: its clipping rectangle, kept inside the
// bitmap.
struct Span {
   int x0, x1, y0, y1;
};

Span writable(BITMAP *b)
{
   return {std::max(b->cl, 0), std::min(b->cr, b->w), std::max(b->ct, 0), std::min(b->cb, b->h)};
}

// Sixteen lanes side by side, which the compiler turns into vector maxima.
unsigned char largest_in(const unsigned char *p, size_t n)
{
   unsigned char lane[16] = {};
   size_t i = 0;
   for (; i + 16 <= n; i += 16)
      for (int k = 0; k < 16; k++)
         lane[k] = std::max(lane[k], p[i + k]);
   unsigned char top = 0;
   for (int k = 0; k < 16; k++)
      top = std::max(top, lane[k]);
   for (; i < n; i++)
      top = std::max(top, p[i]);
   return top;
}

// Builds one row of the copy rule in `row` (the view's row, `w` pixels):
// output stripWidth + i takes output i + depth[i], for the i whose output
// lies in [x0, x1).
void copy_row(unsigned char *row, int w, const unsigned char *depth, int depthWidth,
              int stripWidth, int x0, int x1)
{
   const int from = std::max(0, x0 - stripWidth);
   const int to = std::min(depthWidth, x1 - stripWidth);
   for (int i = from; i < to; i++) {
      const int x = i + depth[i];
      row[stripWidth + i] = x < w ? row[x] : 255;
   }
}

}  // namespace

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

bool synthesise_rows_by_lines(BITMAP *depth, BITMAP *view, BITMAP *dotTarget,
                              const StripLayout &layout, unsigned char *dots)
{
   BITMAP *repeat = layout.pattern;
   const int stripWidth = layout.stripWidth, stripHeight = layout.stripHeight, rows = layout.rows;
   if (!eight_bit(depth) || !is_memory_bitmap(depth) || !eight_bit(view) || !view->clip ||
       !eight_bit(dotTarget) || !dotTarget->clip || _drawing_mode != DRAW_MODE_SOLID ||
       stripWidth < 0)
      return false;
   const bool inMemory = is_memory_bitmap(view) && is_memory_bitmap(dotTarget);
   if (!inMemory && view != dotTarget)
      return false;
   BITMAP *row = nullptr;
   if (!inMemory) {
      row = create_bitmap_ex(8, view->w, 1);
      if (!row)
         return false;
   }

   if (repeat) {
      const int64_t end = static_cast<int64_t>(rows) * stripHeight;
      for (int64_t t = 0; t < end; t += stripHeight)
         stretch_pattern(repeat, view, 0, static_cast<int>(t), stripWidth, stripHeight);
   }

   const Span out = writable(view);
   const Span dot = writable(dotTarget);
   const int dotEnd = std::min(stripWidth, dot.x1);
   for (int y = 0; y < depth->h; y++) {
      if (!repeat) {
         for (int k = 0; k < stripWidth; k++)
            dots[k] = next_dot();
         if (inMemory && y >= dot.y0 && y < dot.y1)
            for (int k = dot.x0; k < dotEnd; k++)
               dotTarget->line[y][k] = dots[k];
      }
      if (y < out.y0 || y >= out.y1)
         continue;
      if (inMemory) {
         copy_row(view->line[y], view->w, depth->line[y], depth->w, stripWidth, out.x0, out.x1);
         continue;
      }
      blit(view, row, 0, y, 0, 0, view->w, 1);
      unsigned char *line = row->line[0];
      if (!repeat)
         for (int k = out.x0; k < std::min(stripWidth, out.x1); k++)
            line[k] = dots[k];
      copy_row(line, view->w, depth->line[y], depth->w, stripWidth, out.x0, out.x1);
      blit(row, view, out.x0, 0, out.x0, y, out.x1 - out.x0, 1);
   }
   if (row)
      destroy_bitmap(row);
   return true;
}

int largest_value(BITMAP *picture)
{
   int top = 0;
   for (int y = 0; y < picture->h; y++)
      top = std::max(top, static_cast<int>(largest_in(picture->line[y], static_cast<size_t>(picture->w))));
   return top;
}
