#include "stereo/viewing.h"

#include <algorithm>

static int guide_mark_size(int separation)
{
   return std::clamp(separation / 8, 2, 16);
}

int guide_band_height(int separation)
{
   return 3 * guide_mark_size(separation);
}

static int brightness(const RGB &c)
{
   return 299 * c.r + 587 * c.g + 114 * c.b;
}

void draw_guides(BITMAP *view, int width, int separation, const RGB *palette)
{
   int darkest = 0, brightest = 0;
   for (int i = 1; i < PAL_SIZE; i++) {
      if (brightness(palette[i]) < brightness(palette[darkest]))
         darkest = i;
      if (brightness(palette[i]) > brightness(palette[brightest]))
         brightest = i;
   }
   const int size = guide_mark_size(separation);
   rectfill(view, 0, 0, width - 1, guide_band_height(separation) - 1, darkest);
   const int left = (width - separation - size) / 2;
   for (const int x : {left, left + separation})
      rectfill(view, x, size, x + size - 1, 2 * size - 1, brightest);
}

void reverse_depth(BITMAP *depth, bool fullRange)
{
   int top = 255;
   if (!fullRange) {
      top = 0;
      for (int y = 0; y < depth->h; y++)
         for (int x = 0; x < depth->w; x++)
            top = std::max(top, static_cast<int>(depth->line[y][x]));
   }
   for (int y = 0; y < depth->h; y++)
      for (int x = 0; x < depth->w; x++)
         depth->line[y][x] = static_cast<unsigned char>(top - depth->line[y][x]);
}

void scale_depth_values(std::vector<uint8_t> &values, bool invert, int depth)
{
   const int n = std::min(depth, 255);
   for (uint8_t &v : values) {
      int x = invert ? 255 - v : v;
      if (n >= 0)
         x = (x * n + 127) / 255;
      v = static_cast<uint8_t>(x);
   }
}
