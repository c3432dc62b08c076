/*
 * Compares each row pointer with the one before plus the width, since one gap would break
 * whole-block access.
 */
#include "pictures/bitmap_block.h"

unsigned char *bitmap_block(BITMAP *picture)
{
   if (!picture || bitmap_color_depth(picture) != 8 || !is_memory_bitmap(picture) ||
       picture->w <= 0 || picture->h <= 0)
      return nullptr;
   for (int y = 1; y < picture->h; y++)
      if (picture->line[y] != picture->line[y - 1] + picture->w)
         return nullptr;
   return picture->line[0];
}
