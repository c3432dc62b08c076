// A fixture for tests that hold files netpbm and ImageMagick write, or that
// are made in code, against netpbm's reading: a scratch folder for one suite
// holding two sources, c.ppm (colours()) and g.ppm (greys()), 23 x 9: odd,
// so that BMP rows carry padding and TGA packets cross rows.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/netpbm.h"
#include "tests/netpbm_reading.h"
#include "tests/test_files.h"

namespace netpbm_sources {

const int W = 23;
const int H = 9;

// The top row a grey ramp from 128 (which 5 bits make 16, and netpbm reads
// back as 131), below it 192 colours at most: fewer than 256 in all.
inline RgbPicture colours()
{
   RgbPicture p;
   p.w = W;
   p.h = H;
   for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
         const int grey = (128 + 12 * x) % 256;
         const uint8_t rgb[3] = {uint8_t(y ? x / 4 * 45 : grey), uint8_t(y ? y * 28 : grey),
                                 uint8_t(y ? (x + y) % 4 * 80 : grey)};
         p.rgb.insert(p.rgb.end(), rgb, rgb + 3);
      }
   return p;
}

inline RgbPicture greys()
{
   RgbPicture p;
   p.w = W;
   p.h = H;
   for (int i = 0; i < W * H; i++) {
      const uint8_t v = uint8_t(i == 0 ? 128 : (i * 11 + i / W * 29) % 256);
      p.rgb.insert(p.rgb.end(), {v, v, v});
   }
   return p;
}

}  // namespace netpbm_sources

class NetpbmFixture : public ::testing::Test {
 protected:
   static void SetUpTestSuite()
   {
      if (!have_commands("ppmtotga tgatoppm bmptopnm ppmtoppm convert"))
         return;
      dir = new TempDir;
      write_ppm(dir->file("c.ppm"), netpbm_sources::colours());
      write_ppm(dir->file("g.ppm"), netpbm_sources::greys());
   }

   static void TearDownTestSuite()
   {
      delete dir;
      dir = nullptr;
   }

   void SetUp() override
   {
      if (!dir)
         GTEST_SKIP() << "netpbm or ImageMagick is missing";
   }

   static std::string make(const std::string &command, const std::string &name)
   {
      EXPECT_TRUE(run_tool("cd '" + dir->path + "' && " + command + " > " + name)) << command;
      return dir->file(name);
   }

   static std::string put(const std::string &name, const std::vector<uint8_t> &bytes)
   {
      write_bytes(dir->file(name), bytes);
      return dir->file(name);
   }

   static void expect_netpbm_reading(const std::string &path, const std::string &reference,
                                     PictureRole role, Values values)
   {
      ::expect_netpbm_reading(*dir, path, reference, role, values);
   }

   static inline TempDir *dir = nullptr;
};

