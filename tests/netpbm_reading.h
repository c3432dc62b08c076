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

// How many pixels of `path`, read through the program's entry in `role`
// into a palette that starts at zero, differ from netpbm's reading of
// `reference` (all of them, and one, for another size); -1, with the reason
// in `*reason`, when either cannot read it. With `report`, the first few
// are test failures of their own. `dir` holds the files made on the way.
inline int netpbm_differences(const TempDir &dir, const std::string &path, const std::string &reference,
                              PictureRole role, Values values, std::string *reason, bool report = false)
{
   const RgbPicture want = read_with_netpbm_tools(reference);
   if (want.empty()) {
      *reason = "netpbm cannot read " + reference;
      return -1;
   }
   PALETTE pal = {}, netpbmPal = {};
   BITMAP *netpbms = nullptr;
   if (values == Values::Colours) {
      if (!write_ppm(dir.file("netpbm.ppm"), want) ||
          !run_tool("ppmtobmp -bpp 24 '" + dir.file("netpbm.ppm") + "' > '" + dir.file("netpbm.bmp") + "'") ||
          !(netpbms = load_checked(dir.file("netpbm.bmp"), role, netpbmPal, reason)))
         return -1;
   }
   BITMAP *got = load_checked(path, role, pal, reason);
   if (!got) {
      if (netpbms)
         destroy_bitmap(netpbms);
      return -1;
   }
   int wrong = 0;
   if (got->w != want.w || got->h != want.h) {
      wrong = got->w * got->h + 1;
      if (report)
         ADD_FAILURE() << "the picture is " << got->w << " x " << got->h << ", netpbm reads " << want.w << " x "
                       << want.h;
   } else {
      for (int y = 0; y < got->h; y++)
         for (int x = 0; x < got->w; x++) {
            const uint8_t *c = &want.rgb[3 * (size_t(y) * want.w + x)];
            const int v = got->line[y][x];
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
            if (!right && wrong++ < 5 && report)
               ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << v << " (entry " << int(e.r) << ","
                             << int(e.g) << "," << int(e.b) << "), netpbm reads " << int(c[0]) << ","
                             << int(c[1]) << "," << int(c[2]);
         }
   }
   destroy_bitmap(got);
   if (netpbms)
      destroy_bitmap(netpbms);
   return wrong;
}

// netpbm_differences for `path` must be 0, each difference reported.
inline void expect_netpbm_reading(const TempDir &dir, const std::string &path, const std::string &reference,
                                  PictureRole role, Values values)
{
   SCOPED_TRACE(path + (role == PictureRole::Depth ? " (depth)" : " (repeat)"));
   std::string reason;
   EXPECT_EQ(netpbm_differences(dir, path, reference, role, values, &reason, true), 0) << reason;
}
