// A bitmap's pixels as one block, where its rows follow one another.
#include <allegro.h>
#include <gtest/gtest.h>

#include "pictures/bitmap_block.h"

TEST(BitmapBlock, OnlyRowsThatFollowOneAnother)
{
   BITMAP *whole = create_bitmap_ex(8, 7, 5);
   BITMAP *inner = create_sub_bitmap(whole, 1, 1, 5, 3);
   BITMAP *fullWidth = create_sub_bitmap(whole, 0, 2, 7, 3);
   BITMAP *deep = create_bitmap_ex(32, 7, 5);
   EXPECT_EQ(bitmap_block(whole), whole->line[0]);
   EXPECT_EQ(bitmap_block(fullWidth), whole->line[2]);
   // Rows of 5 pixels in a parent 7 wide leave 2 bytes between them.
   EXPECT_EQ(bitmap_block(inner), nullptr);
   // The size is that of whole, so the depth alone gives null.
   EXPECT_EQ(bitmap_block(deep), nullptr);
   // Sub-bitmaps share whole's pixels, so they go first.
   for (BITMAP *b : {inner, fullWidth, whole, deep})
      destroy_bitmap(b);
}
