/*
 * Derives the strip's size from the depth picture, and the pattern's height within it.
 */
#include "stereo/layout.h"

#include <allegro.h>

#include <algorithm>
#include <cstdint>

StripLayout strip_layout(const BITMAP *depth, int columns, int rows, BITMAP *pattern)
{
   StripLayout layout;
   layout.stripWidth = depth->w / columns;
   layout.stripHeight = depth->h / rows;
   layout.rows = rows;
   layout.pattern = pattern;
   return layout;
}

int pattern_height(const StripLayout &layout)
{
   if (!layout.keepAspect || !layout.pattern || layout.pattern->w <= 0)
      return layout.stripHeight;
   // Adding half the divisor rounds to nearest: a 100 x 50 pattern in a strip 75 wide gives 7600 /
   // 200 = 38.
   const int64_t h = (static_cast<int64_t>(layout.pattern->h) * layout.stripWidth * 2 + layout.pattern->w) /
                     (2 * static_cast<int64_t>(layout.pattern->w));
   return static_cast<int>(std::clamp<int64_t>(h, 1, INT32_MAX));
}
