// JPEG (pictures/formats/jpg.cpp): a grey file is a depth map of grey
// levels, an ink one (CMYK, as Adobe's programs and ImageMagick write it)
// gives the colours netpbm reads; a repeat picture comes down to 8 bits.
// Cut files and the claims of headers are in load_test.cpp with the other
// formats'.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pictures/load.h"
#include "tests/netpbm.h"
#include "tests/test_files.h"

namespace {

int component(int c, int k)
{
   return k == 0 ? getr32(c) : k == 1 ? getg32(c) : getb32(c);
}

}  // namespace

TEST(Jpeg, EveryKindInEveryRole)
{
   TempDir dir;
   ASSERT_TRUE(run_tool("convert rose: '" + dir.file("rose.ppm") + "'"));
   const std::string rose = "'" + dir.file("rose.ppm") + "'";
   ASSERT_TRUE(run_tool("ppmtopgm " + rose + " | pnmtojpeg > '" + dir.file("grey.jpg") + "'"));
   ASSERT_TRUE(run_tool("convert " + rose + " -colorspace CMYK '" + dir.file("ink.jpg") + "'"));
   ASSERT_TRUE(run_tool("convert " + rose + " '" + dir.file("rose.jpg") + "'"));

   // Grey levels as they are, and the library's default palette for them.
   const RgbPicture grey = read_with_netpbm_tools(dir.file("grey.jpg"));
   PALETTE pal = {};
   std::string reason;
   BITMAP *depth = load_picture(dir.file("grey.jpg"), PictureRole::Depth, pal, &reason);
   ASSERT_NE(depth, nullptr) << reason;
   ASSERT_EQ(depth->w, grey.w);
   for (int y = 0; y < depth->h; y++)
      for (int x = 0; x < depth->w; x++)
         ASSERT_EQ(getpixel(depth, x, y), grey.rgb[3 * (static_cast<size_t>(y) * grey.w + x)]) << x << "," << y;
   EXPECT_EQ(memcmp(pal, default_palette, sizeof pal), 0);
   destroy_bitmap(depth);

   // Inks turned into light as netpbm turns them, within one level.
   const RgbPicture ink = read_with_netpbm_tools(dir.file("ink.jpg"));
   BITMAP *colours = load_picture(dir.file("ink.jpg"), PictureRole::Colour, pal, &reason);
   ASSERT_NE(colours, nullptr) << reason;
   ASSERT_EQ(colours->w, ink.w);
   int furthest = 0;
   for (int y = 0; y < colours->h; y++)
      for (int x = 0; x < colours->w; x++)
         for (int k = 0; k < 3; k++)
            furthest = std::max(furthest, std::abs(component(getpixel(colours, x, y), k) -
                                                   ink.rgb[3 * (static_cast<size_t>(y) * ink.w + x) + k]));
   EXPECT_LE(furthest, 1);
   destroy_bitmap(colours);

   // A repeat picture of 8 bits, its colours from a palette made for it.
   PALETTE before;
   memcpy(before, pal, sizeof pal);
   BITMAP *repeat = load_picture(dir.file("rose.jpg"), PictureRole::Repeat, pal, &reason);
   ASSERT_NE(repeat, nullptr) << reason;
   EXPECT_EQ(bitmap_color_depth(repeat), 8);
   EXPECT_NE(memcmp(pal, before, sizeof pal), 0);
   destroy_bitmap(repeat);
}
