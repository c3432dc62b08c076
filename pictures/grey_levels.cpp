#include "pictures/grey_levels.h"

#include <algorithm>
#include <cstring>

#include "pictures/formats/kit.h"

uint8_t luma_601(int r, int g, int b)
{
   r = std::clamp(r, 0, 255);
   g = std::clamp(g, 0, 255);
   b = std::clamp(b, 0, 255);
   return static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

namespace {

// The luma of a 15 or 16-bit pixel value, from its bit fields.
uint8_t luma_of_fields(int depth, int c)
{
   if (depth == 15)
      return luma_601(widen_as_netpbm(c >> _rgb_r_shift_15 & 31, 5), widen_as_netpbm(c >> _rgb_g_shift_15 & 31, 5),
                      widen_as_netpbm(c >> _rgb_b_shift_15 & 31, 5));
   return luma_601(widen_as_netpbm(c >> _rgb_r_shift_16 & 31, 5), widen_as_netpbm(c >> _rgb_g_shift_16 & 63, 6),
                   widen_as_netpbm(c >> _rgb_b_shift_16 & 31, 5));
}

// The luma of every 15 or 16-bit pixel value.
std::vector<uint8_t> luma_of_each(int depth)
{
   std::vector<uint8_t> table(65536);
   for (int c = 0; c < 65536; c++)
      table[c] = luma_of_fields(depth, c);
   return table;
}

}  // namespace

bool grey_levels(BITMAP *picture, std::vector<uint8_t> *values)
{
   const int depth = bitmap_color_depth(picture);
   if (!is_memory_bitmap(picture) ||
       (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32))
      return false;
   const size_t w = static_cast<size_t>(picture->w);
   std::vector<uint8_t> out;
   if (depth == 8) {
      // Appended row by row rather than cleared first and copied over.
      out.reserve(w * static_cast<size_t>(picture->h));
      for (int y = 0; y < picture->h; y++)
         out.insert(out.end(), picture->line[y], picture->line[y] + w);
      values->swap(out);
      return true;
   }
   out.resize(w * static_cast<size_t>(picture->h));
   std::vector<uint8_t> table;
   if (depth == 15 || depth == 16)
      table = luma_of_each(depth);
   for (int y = 0; y < picture->h; y++) {
      uint8_t *to = out.data() + static_cast<size_t>(y) * w;
      const unsigned char *from = picture->line[y];
      switch (depth) {
      case 15:
      case 16:
         for (size_t x = 0; x < w; x++) {
            uint16_t c;
            memcpy(&c, from + 2 * x, 2);
            to[x] = table[c];
         }
         break;
      case 24:
         for (size_t x = 0; x < w; x++) {
            const unsigned char *p = from + 3 * x;
            const int c = p[0] | p[1] << 8 | p[2] << 16;
            to[x] = luma_601(getr24(c), getg24(c), getb24(c));
         }
         break;
      case 32:
         for (size_t x = 0; x < w; x++) {
            uint32_t u;
            memcpy(&u, from + 4 * x, 4);
            const int c = static_cast<int>(u);
            to[x] = luma_601(getr32(c), getg32(c), getb32(c));
         }
         break;
      }
   }
   values->swap(out);
   return true;
}
