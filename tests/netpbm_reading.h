// A picture file read through the program's entry, held pixel for pixel
// against netpbm's reading of it.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/load_checked.h"
#include "tests/netpbm.h"
#include "tests/test_files.h"

// How the values of a loaded picture are compared with netpbm's colours.
enum class Values {
   Levels,   // grey levels: the luma of netpbm's colour
   Entries,  // palette indices: their entry is netpbm's colour at 6 bits
   // true colour brought down to 8 bits: each pixel's entry is the one the
   // program gives netpbm's colours, read from a 24-bit BMP
   Colours,
};

// `path` read through the program's entry in `role` into a palette that
// starts at zero, against netpbm's reading of `reference`; `dir` holds the
// files made on the way.
inline void expect_netpbm_reading(const TempDir &dir, const std::string &path, const std::string &reference,
                                  PictureRole role, Values values)
{
   SCOPED_TRACE(path + (role == PictureRole::Depth ? " (depth)" : " (repeat)"));
   const RgbPicture want = read_with_netpbm_tools(reference);
   ASSERT_FALSE(want.empty()) << "netpbm cannot read " << reference;
   PALETTE pal = {}, netpbmPal = {};
   BITMAP *netpbms = nullptr;
   std::string reason;
   if (values == Values::Colours) {
      ASSERT_TRUE(write_ppm(dir.file("netpbm.ppm"), want));
      ASSERT_TRUE(run_tool("ppmtobmp -bpp 24 '" + dir.file("netpbm.ppm") + "' > '" + dir.file("netpbm.bmp") + "'"));
      netpbms = load_checked(dir.file("netpbm.bmp"), role, netpbmPal, &reason);
      ASSERT_NE(netpbms, nullptr) << reason;
   }
   BITMAP *b = load_checked(path, role, pal, &reason);
   ASSERT_NE(b, nullptr) << reason;
   EXPECT_EQ(b->w, want.w);
   EXPECT_EQ(b->h, want.h);
   int wrong = 0;
   for (int y = 0; y < std::min(b->h, want.h); y++)
      for (int x = 0; x < std::min(b->w, want.w); x++) {
         const uint8_t *c = &want.rgb[3 * (size_t(y) * want.w + x)];
         const int v = b->line[y][x];
         const RGB &e = pal[v];
         bool right = false;
         if (values == Values::Levels) {
            right = v == (299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000;
         } else if (values == Values::Entries) {
            right = e.r == c[0] >> 2 && e.g == c[1] >> 2 && e.b == c[2] >> 2;
         } else {
            const RGB &n = netpbmPal[netpbms->line[y][x]];
            right = e.r == n.r && e.g == n.g && e.b == n.b;
         }
         if (!right && wrong++ < 5)
            ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << v << " (entry " << int(e.r) << ","
                          << int(e.g) << "," << int(e.b) << "), netpbm reads " << int(c[0]) << ","
                          << int(c[1]) << "," << int(c[2]);
      }
   EXPECT_EQ(wrong, 0);
   destroy_bitmap(b);
   if (netpbms)
      destroy_bitmap(netpbms);
}
