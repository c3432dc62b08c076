/*
 * Turns a memory bitmap of any depth the library has into rows of 8-bit red, green and blue.
 * colour_rows_for settles the depth and a table of 256 colours once; colour_row then converts a
 * row at a time from that rule alone, and own_colours runs it over the whole bitmap.
 */
#include "pictures/own_colours.h"

#include <cstring>

#include "pictures/formats/kit.h"

namespace {

// Repeats the top two bits below the six, so the range is filled: 63 gives 252 | 3 = 255, and 32
// gives 128 | 2 = 130.
int widened(int v)
{
   return (v & 63) << 2 | (v & 63) >> 4;
}

}  // namespace

bool colour_rows_for(int depth, bool grey, const FilePalette &stored, const RGB *palette, ColourRows *rule)
{
   if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
      return false;
   rule->depth = depth;
   for (int i = 0; i < 256; i++)
      for (int k = 0; k < 3; k++) {
         const int six = k == 0 ? palette[i].r : k == 1 ? palette[i].g : palette[i].b;
         // Grey wins over the stored colour, and the stored colour over the 6-bit palette. The
         // table is filled at every depth, though only 8-bit rows look at it.
         rule->entry[i][k] = static_cast<uint8_t>(grey ? i : stored.defined[i] ? stored.rgb[i][k] : widened(six));
      }
   return true;
}

void colour_row(const ColourRows &rule, const unsigned char *from, size_t w, uint8_t *to)
{
   const int depth = rule.depth;
   for (size_t x = 0; x < w; x++, to += 3) {
      int r = 0, g = 0, b = 0;
      if (depth == 8) {
         memcpy(to, rule.entry[from[x]], 3);
         continue;
      }
      if (depth == 15 || depth == 16) {
         uint16_t c;
         // Copied out rather than read through a cast pointer, so the row needs no particular
         // alignment.
         memcpy(&c, from + 2 * x, 2);
         r = widen_as_netpbm(depth == 15 ? c >> _rgb_r_shift_15 & 31 : c >> _rgb_r_shift_16 & 31, 5);
         g = depth == 15 ? widen_as_netpbm(c >> _rgb_g_shift_15 & 31, 5)
                         : widen_as_netpbm(c >> _rgb_g_shift_16 & 63, 6);
         b = widen_as_netpbm(depth == 15 ? c >> _rgb_b_shift_15 & 31 : c >> _rgb_b_shift_16 & 31, 5);
      } else if (depth == 24) {
         const unsigned char *p = from + 3 * x;
         const int c = p[0] | p[1] << 8 | p[2] << 16;
         r = getr24(c);
         g = getg24(c);
         b = getb24(c);
      } else {
         uint32_t u;
         memcpy(&u, from + 4 * x, 4);
         const int c = static_cast<int>(u);
         r = getr32(c);
         g = getg32(c);
         b = getb32(c);
      }
      to[0] = static_cast<uint8_t>(r);
      to[1] = static_cast<uint8_t>(g);
      to[2] = static_cast<uint8_t>(b);
   }
}

bool own_colours(BITMAP *picture, bool grey, const FilePalette &stored, const RGB *palette,
                 std::vector<uint8_t> *rgb)
{
   ColourRows rule;
   // The rows are read directly through `line`, which calls for a memory bitmap.
   if (!is_memory_bitmap(picture) || !colour_rows_for(bitmap_color_depth(picture), grey, stored, palette, &rule))
      return false;
   const size_t w = static_cast<size_t>(picture->w);
   // Built aside and swapped in at the end, so `rgb` changes only on success.
   std::vector<uint8_t> out(3 * w * static_cast<size_t>(picture->h));
   for (int y = 0; y < picture->h; y++)
      colour_row(rule, picture->line[y], w, out.data() + 3 * w * static_cast<size_t>(y));
   rgb->swap(out);
   return true;
}
