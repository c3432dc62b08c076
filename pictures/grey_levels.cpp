/*
 * Turns rows of pixels into one grey byte each, by a rule fixed once per colour depth.
 * grey_rows_for must succeed before grey_row is given that rule; for 15 and 16 bits it works out
 * the luma of all 65536 values up front, so each pixel costs one lookup. grey_levels runs the pair
 * over a whole bitmap.
 */
#include "pictures/grey_levels.h"

#include <algorithm>
#include <cstring>

#include "pictures/formats/kit.h"

uint8_t luma_601(int r, int g, int b)
{
   r = std::clamp(r, 0, 255);
   g = std::clamp(g, 0, 255);
   b = std::clamp(b, 0, 255);
   // The weights add up to 1000 and 500 rounds to nearest, so clamped input cannot pass 255: pure
   // red gives (76245 + 500) / 1000 = 76.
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
   // The field shifts are read here, so a table holds only for the pixel layout in force when it
   // was made.
   for (int c = 0; c < 65536; c++)
      table[c] = luma_of_fields(depth, c);
   return table;
}

}  // namespace

bool grey_rows_for(int depth, GreyRows *rule)
{
   if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
      return false;
   rule->depth = depth;
   // A rule used again for another depth must not keep its old table.
   rule->table.clear();
   if (depth == 15 || depth == 16)
      rule->table = luma_of_each(depth);
   return true;
}

void grey_row(const GreyRows &rule, const unsigned char *from, size_t w, uint8_t *to)
{
   switch (rule.depth) {
   case 8:
      memcpy(to, from, w);
      break;
   case 15:
   case 16:
      for (size_t x = 0; x < w; x++) {
         uint16_t c;
         // Copied out because a row need not be aligned for 16-bit reads; any value of c is within
         // the table.
         memcpy(&c, from + 2 * x, 2);
         to[x] = rule.table[c];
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

bool grey_levels(BITMAP *picture, std::vector<uint8_t> *values)
{
   GreyRows rule;
   if (!is_memory_bitmap(picture) || !grey_rows_for(bitmap_color_depth(picture), &rule))
      return false;
   // Grown row by row rather than cleared first and written over.
   const size_t w = static_cast<size_t>(picture->w);
   std::vector<uint8_t> out;
   out.reserve(w * static_cast<size_t>(picture->h));
   for (int y = 0; y < picture->h; y++) {
      out.resize(out.size() + w);
      grey_row(rule, picture->line[y], w, out.data() + out.size() - w);
   }
   // Swapped in only once every row is done.
   values->swap(out);
   return true;
}
