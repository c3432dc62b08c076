/*
 * Builds stereogram rows through line pointers. The strip is filled first, with the pattern
 * stretched down the view or with random dots row by row, and copy_row then extends each row to
 * the right of it. Memory bitmaps are worked in place; any other goes through a one-row memory
 * bitmap.
 */
#include "stereo/fast_rows.h"

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "stereo/bitmap_rows.h"
#include "stereo/dots.h"
#include "stereo/stretch.h"

namespace {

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
   // The tail that fills no whole block: of 35 bytes, the last three.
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
   // The order must be left to right, since a source may be a pixel this loop has already written:
   // with a strip of 80 and depth 10 throughout, pixel 180 copies pixel 110, itself written at i =
   // 30.
   for (int i = from; i < to; i++) {
      const int x = i + depth[i];
      row[stripWidth + i] = x < w ? row[x] : 255;
   }
}

}  // namespace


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
   // The row buffer stands for a single bitmap, so off memory the dots and the copies must share
   // one.
   if (!inMemory && view != dotTarget)
      return false;
   BITMAP *row = nullptr;
   // Allocated before any drawing, so a failure leaves the view as it was.
   if (!inMemory) {
      row = create_bitmap_ex(8, view->w, 1);
      if (!row)
         return false;
   }

   if (repeat) {
      // With a stripHeight of 0, end is 0 too and the loop does not run, where a step of 0 would
      // never finish. The 64-bit t cannot overflow on its last step.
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
      // The whole row is read, not just the clipped columns, because copy_row may take a source
      // from outside the clip.
      blit(view, row, 0, y, 0, 0, view->w, 1);
      unsigned char *line = row->line[0];
      if (!repeat)
         for (int k = out.x0; k < std::min(stripWidth, out.x1); k++)
            line[k] = dots[k];
      copy_row(line, view->w, depth->line[y], depth->w, stripWidth, out.x0, out.x1);
      // Only the columns inside the clip go back.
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
