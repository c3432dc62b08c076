#include "pictures/grey_levels.h"

#include <algorithm>
#include <cstring>

#include "pictures/byte_order.h"
#include "pictures/grey_rows.h"

uint8_t luma_601(int r, int g, int b)
{
   r = std::clamp(r, 0, 255);
   g = std::clamp(g, 0, 255);
   b = std::clamp(b, 0, 255);
   return static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

std::vector<uint8_t> grey_levels(BITMAP *picture)
{
   std::vector<uint8_t> fromRows;
   if (grey_levels_from_rows(picture, &fromRows))
      return fromRows;
   const int depth = bitmap_color_depth(picture);
   std::vector<uint8_t> values(static_cast<size_t>(picture->w) * static_cast<size_t>(picture->h));
   size_t i = 0;
   for (int y = 0; y < picture->h; y++)
      for (int x = 0; x < picture->w; x++) {
         const int c = getpixel(picture, x, y);
         values[i++] = depth == 8 ? static_cast<uint8_t>(c)
                                  : luma_601(getr_depth(depth, c), getg_depth(depth, c), getb_depth(depth, c));
      }
   return values;
}

bool tga_holds_grey_levels(const uint8_t *head, size_t size)
{
   return size >= 18 && (head[2] == 3 || head[2] == 11);
}

bool png_holds_grey_levels(const uint8_t *head, size_t size)
{
   return size >= 26 && memcmp(head, kPngSignature, 8) == 0 && memcmp(head + 12, "IHDR", 4) == 0 &&
          (head[25] == 0 || head[25] == 4);
}
