// PNG files as the tools people use write them: indexed files with a
// transparent entry held against netpbm's reading, 16-bit grey rounded to 8
// bits, gamma left alone in depth pictures, and the library's own reading of
// every colour type.
#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pictures/formats/png.h"
#include "tests/library_reference.h"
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

// A PNG file without its chunks of type `type`.
std::vector<uint8_t> without_chunks(const std::vector<uint8_t> &png, const char *type)
{
   std::vector<uint8_t> out(png.begin(), png.begin() + 8);
   for (size_t at = 8; at + 12 <= png.size();) {
      const size_t end = at + 12 + (size_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
      if (memcmp(&png[at + 4], type, 4) != 0)
         out.insert(out.end(), png.begin() + long(at), png.begin() + long(end));
      at = end;
   }
   return out;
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

// loadpng keeps a 16-bit sample's high byte (255 and 511 would give 0 and 1);
// depth maps read through libpng here round instead: v * 255 / 65535 to the
// nearest, so 255 and 256 give 1, 511 gives 2, 0x8000 gives 128.
TEST(PngGrey16, RoundsToEightBits)
{
   if (!have_commands("pnmtopng"))
      GTEST_SKIP() << "netpbm is missing";
   TempDir dir;
   const std::vector<int> samples = {0, 128, 255, 256, 511, 0x8000, 0xFFFF};
   std::vector<uint8_t> body;
   for (int s : samples)
      body.insert(body.end(), {uint8_t(s >> 8), uint8_t(s)});
   const std::string head = "P5\n7 1\n65535\n";
   body.insert(body.begin(), head.begin(), head.end());
   write_bytes(dir.file("row16.pgm"), body);
   const std::string path = dir.file("row16.png");
   ASSERT_TRUE(run_tool("pnmtopng '" + dir.file("row16.pgm") + "' > '" + path + "'"));
   const std::vector<uint8_t> bytes = read_bytes(path);
   int w = 0, h = 0;
   std::vector<uint8_t> levels;
   ASSERT_TRUE(read_grey16_png(bytes, &w, &h, &levels));
   EXPECT_EQ(w, 7);
   EXPECT_EQ(h, 1);
   EXPECT_EQ(levels, (std::vector<uint8_t>{0, 0, 1, 1, 2, 128, 255}));

   // Anything else is left to the usual reader.
   const std::string eight = dir.file("grey8.png");
   write_bytes(dir.file("grey8.pgm"), {'P', '5', '\n', '2', ' ', '1', '\n', '2', '5', '5', '\n', 9, 200});
   ASSERT_TRUE(run_tool("pnmtopng -force '" + dir.file("grey8.pgm") + "' > '" + eight + "'"));
   EXPECT_FALSE(read_grey16_png(read_bytes(eight), &w, &h, &levels));
   std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
   EXPECT_FALSE(read_grey16_png(cut, &w, &h, &levels));
   EXPECT_TRUE(levels.empty());
}

TEST_F(LibraryReference, Png)
{
   run("pnmtopng -transparent =rgb:00/00/00 q.ppm > palette-clear.png");
   write_bytes(dir->file("palette-opaque.png"), without_chunks(read_bytes(dir->file("palette-clear.png")), "tRNS"));
   check({
       {"grey.png", "pnmtopng g.pgm > grey.png", "", ""},
       // 257 v, which loadpng's truncation to 8 bits also makes v.
       {"grey16.png", "pnmtopng -force g16.pgm > grey16.png", "", ""},
       {"grey4.png", "pnmtopng g4.pgm > grey4.png", "", ""},
       {"grey1.png", "pnmtopng g1.pgm > grey1.png", "", ""},
       {"grey-alpha.png", "pnmtopng -alpha=a.pgm g.pgm > grey-alpha.png", "", ""},
       {"palette.png", "pnmtopng q.ppm > palette.png", "", ""},
       {"palette4.png", "pnmtopng q16.ppm > palette4.png", "", ""},
       {"palette1.png", "pnmtopng q2.ppm > palette1.png", "", ""},
       {"rgb.png", "pnmtopng c.ppm > rgb.png", "", ""},
       {"big-rgb.png", "pnmtopng big.ppm > big-rgb.png", "", ""},
       {"rgb16.png", "pnmtopng -force c16.ppm > rgb16.png", "", ""},
       {"rgba.png", "pnmtopng -alpha=a.pgm c.ppm > rgba.png", "", ""},
       {"interlaced.png", "pnmtopng -interlace c.ppm > interlaced.png", "", ""},
       {"im-png8.png", "convert c.ppm PNG8:im-png8.png", "", ""},
       {"im-png24.png", "convert c.ppm PNG24:im-png24.png", "", ""},
       {"im-png32.png", "convert ca.pam PNG32:im-png32.png", "", ""},
       {"im-png48.png", "convert c16.ppm PNG48:im-png48.png", "", ""},
       {"im-png64.png", "convert ca.pam -depth 16 PNG64:im-png64.png", "", ""},
       {"im-grey.png", "convert g.pgm PNG:im-grey.png", "", ""},
       // Transparency makes loadpng return a true-colour picture, its
       // indices and palette lost: it is read as the file without it.
       {"palette-clear.png", "", "palette-opaque.png", ""},
       {"im-grey-palette.png", "convert g.pgm PNG8:im-grey-palette.png", "", "", false},
   });
}

// A depth picture's levels are what the file stores, whatever gamma its
// gAMA chunk claims: the library would otherwise correct them for a screen.
// With its default screen gamma of 2.2 the usual 0.45 comes out as no
// correction; 1.0 would make them much lighter.
TEST_F(LibraryReference, PngGammaLeavesDepthLevelsAlone)
{
   for (const char *gamma : {"0.45", "1.0"}) {
      SCOPED_TRACE(gamma);
      const std::string name = std::string("gamma-") + gamma + ".png";
      run(std::string("pnmtopng -gamma ") + gamma + " g.pgm > " + name);
      const std::vector<uint8_t> file = read_bytes(dir->file(name));
      ASSERT_NE(std::search(file.begin(), file.end(), std::begin("gAMA"), std::end("gAMA") - 1), file.end());
      PALETTE palette = {};
      const library_reference::Loaded got = library_reference::load_as_run(dir->file(name), PictureRole::Depth, palette);
      ASSERT_EQ(got.values.size(), 80u * 120u);
      int wrong = 0;
      for (int y = 0; y < 120; y++)
         for (int x = 0; x < 80; x++)
            if (got.values[y * 80 + x] != library_reference::grey(x, y, 0) && wrong++ < 5)
               ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(got.values[y * 80 + x])
                             << ", the file holds " << library_reference::grey(x, y, 0);
      EXPECT_EQ(wrong, 0);
      EXPECT_TRUE(library_reference::is_default_palette(got.palette));
   }
}
