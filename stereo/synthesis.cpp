#include "stereo/synthesis.h"

#include <allegro.h>

#include <cstdint>
#include <vector>

#include "stereo/dots.h"
#include "stereo/fast_rows.h"

StripLayout strip_layout(const BITMAP *depth, int columns, int rows, BITMAP *pattern)
{
   StripLayout layout;
   layout.stripWidth = depth->w / columns;
   layout.stripHeight = depth->h / rows;
   layout.rows = rows;
   layout.pattern = pattern;
   return layout;
}

void synthesise_rows(BITMAP *depth, BITMAP *view, BITMAP *dotTarget, const StripLayout &layout)
{
   BITMAP *repeat = layout.pattern;
   const int stripWidth = layout.stripWidth, stripHeight = layout.stripHeight, rows = layout.rows;
   std::vector<unsigned char> dots(static_cast<size_t>(stripWidth) + 1);
   if (synthesise_rows_by_lines(depth, view, dotTarget, layout, dots.data()))
      return;
   if (repeat) {
      const int64_t end = static_cast<int64_t>(rows) * stripHeight;
      for (int64_t t = 0; t < end; t += stripHeight)
         stretch_pattern(repeat, view, 0, static_cast<int>(t), stripWidth, stripHeight);
   }

   for (int y = 0; y < depth->h; y++) {
      if (!repeat) {
         for (int k = 0; k < stripWidth; k++) {
            dots[k] = next_dot();
            putpixel(dotTarget, k, y, dots[k]);
         }
      }
      for (int i = 0; i < depth->w; i++) {
         const int d = getpixel(depth, i, y);
         putpixel(view, stripWidth + i, y, getpixel(view, i + d, y));
      }
   }
}
