// PNG files as the tools people use write them, read through load_picture
// and held against netpbm's reading.
#include <allegro.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/netpbm.h"
#include "tests/netpbm_reading.h"
#include "tests/test_files.h"

namespace {

// 200 colours, one of them made transparent by each writer.
RgbPicture colours()
{
   RgbPicture p;
   p.w = 29;
   p.h = 11;
   for (int y = 0; y < p.h; y++)
      for (int x = 0; x < p.w; x++) {
         const int k = (x * 7 + y * 11) % 200;
         p.rgb.insert(p.rgb.end(), {uint8_t((k * 37 + 11) % 256), uint8_t((k * 91 + 3) % 256),
                                    uint8_t((k * 53 + 100) % 256)});
      }
   return p;
}

}  // namespace

// With a transparent entry, loadpng hands an indexed PNG back as true
// colour: as a pattern it was brought down to a palette generated for it
// (colours merged, netpbm's lost), as a depth picture its indices were
// lost. Transparency means nothing to either: the file's palette and
// indices are what it holds.
TEST(PngTransparency, IndexedFilesKeepTheirPaletteInEveryRole)
{
   if (!have_commands("pnmtopng pngtopnm ppmtoppm convert"))
      GTEST_SKIP() << "netpbm or ImageMagick is missing";
   TempDir dir;
   ASSERT_TRUE(write_ppm(dir.file("c.ppm"), colours()));
   const struct {
      const char *name;
      const char *command;
   } writers[] = {
      {"netpbm.png", "pnmtopng -transparent=rgb:0b/03/64 c.ppm"},
      {"imagemagick.png", "convert c.ppm -transparent 'rgb(11,3,100)' PNG8:-"},
      {"pil.png", "python3 -c 'import sys; from PIL import Image; "
                  "Image.open(\"c.ppm\").quantize(256).save(sys.stdout.buffer, \"PNG\", transparency=0)'"},
   };
   for (const auto &w : writers) {
      if (std::string(w.name) == "pil.png" && !run_tool("python3 -c 'import PIL'"))
         continue;
      ASSERT_TRUE(run_tool("cd '" + dir.path + "' && " + w.command + " > " + w.name)) << w.command;
      const std::string file = dir.file(w.name);
      const std::string bytes = read_file(file);
      ASSERT_EQ(bytes[25], 3) << w.name << " is not indexed";
      ASSERT_NE(bytes.find("tRNS"), std::string::npos) << w.name << " has no transparency";
      expect_netpbm_reading(dir, file, file, PictureRole::Repeat, Values::Entries);
      expect_netpbm_reading(dir, file, file, PictureRole::Depth, Values::Entries);
   }
}
