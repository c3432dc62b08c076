// netpbm's own files, as netpbm's tools write them, held against netpbm's
// reading of them in every role; cut and damaged ones refused with their
// reasons; and the files written, read back by netpbm.
#include <allegro.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pictures/grey_levels.h"
#include "pictures/save.h"
#include "tests/load_checked.h"
#include "tests/netpbm.h"
#include "tests/netpbm_fixture.h"
#include "tests/test_files.h"

namespace {

class NetpbmFiles : public NetpbmFixture {
 protected:
   static void SetUpTestSuite()
   {
      NetpbmFixture::SetUpTestSuite();
      if (dir && !have_commands("pgmramp ppmpat pamdepth pamtopam pamstack pnmtoplainpnm pnmtopng pngtopam"))
         TearDownTestSuite();
   }
};

}  // namespace

// Each file is read with the pixels netpbm reads from it: grey levels as
// the depth, and as a pattern the colours the program gives the same
// pixels from a 24-bit BMP. Samples of any maxval are scaled to 0..255,
// rounded, as pamdepth scales them. Files that went through pnmtopng are
// held against netpbm's reading of the PNG: the round trip changes nothing.
TEST_F(NetpbmFiles, ReadAsNetpbmReadsThemInEveryRole)
{
   make("ppmtopgm g.ppm", "g.pgm");
   make("pgmramp -lr 23 9", "a.pgm");
   const struct {
      const char *name;
      const char *command;
      const char *reference;  // made from the file by this command, or the file itself
   } files[] = {
      {"diag.pgm", "pgmramp -diag 23 9", nullptr},
      {"ramp16.pgm", "pgmramp -lr -maxval 65535 23 9", nullptr},
      {"odd.pgm", "pamdepth 1000 g.pgm", nullptr},
      {"low.pgm", "pamdepth 15 g.pgm", "pnmtopng"},
      {"plain.pgm", "pnmtoplainpnm g.pgm", nullptr},
      {"mono.pbm", "pgmtopbm -threshold g.pgm", "pnmtopng"},
      {"plain.pbm", "pgmtopbm -threshold g.pgm | pnmtoplainpnm", nullptr},
      {"colour.ppm", "cat c.ppm", "pnmtopng -force"},
      {"gingham.ppm", "ppmpat -gingham2 23 9", nullptr},
      {"deep.ppm", "pamdepth 65535 c.ppm", nullptr},
      {"plain.ppm", "pnmtoplainpnm c.ppm", nullptr},
      {"grey.pam", "pamtopam < g.pgm", nullptr},
      {"bw.pam", "pgmtopbm -threshold g.pgm | pamtopam", nullptr},
      {"rgb.pam", "pamtopam < c.ppm", nullptr},
      {"rgba.pam", "pamstack -tupletype=RGB_ALPHA c.ppm a.pgm", nullptr},
      {"ga.pam", "pamstack -tupletype=GRAYSCALE_ALPHA g.pgm a.pgm | pamdepth 4095", nullptr},
      {"png.pam", "pnmtopng -alpha=a.pgm c.ppm | pngtopam -alpha", nullptr},
      {"any.pnm", "pamdepth 300 c.ppm", nullptr},
   };
   for (const auto &f : files) {
      const std::string path = make(f.command, f.name);
      std::string reference = path;
      if (f.reference)
         reference = make(std::string(f.reference) + " " + f.name, std::string(f.name) + ".png");
      expect_netpbm_reading(path, reference, PictureRole::Depth, Values::Levels);
      expect_netpbm_reading(path, path, PictureRole::Repeat, Values::Colours);
   }
}

TEST_F(NetpbmFiles, CutAndDamagedFilesAreRefusedWithTheirReasons)
{
   const std::vector<uint8_t> raw = read_bytes(make("ppmtopgm g.ppm", "g.pgm"));
   const std::vector<uint8_t> plain = read_bytes(make("pnmtoplainpnm c.ppm", "p.ppm"));
   const std::vector<uint8_t> pam = read_bytes(make("pamtopam < c.ppm", "c.pam"));
   const auto cut = [](std::vector<uint8_t> bytes, size_t size) {
      bytes.resize(size);
      return bytes;
   };
   const auto text = [](const std::string &t) { return std::vector<uint8_t>(t.begin(), t.end()); };
   const std::vector<Refusal> cases = {
      {"raster.pgm", cut(raw, raw.size() - 1), Reason::EndsEarly},
      {"header.pgm", cut(raw, 6), Reason::EndsEarly},
      {"plain.ppm", cut(plain, plain.size() - 20), Reason::EndsEarly},
      {"rows.pam", cut(pam, pam.size() - 50), Reason::EndsEarly},
      {"header.pam", cut(pam, 20), Reason::EndsEarly},
      {"empty.pgm", {}, Reason::EndsEarly},
      {"maxval0.pgm", text("P5\n2 1\n0\nab"), Reason::Damaged},
      {"maxval.ppm", text("P6\n1 1\n70000\nabcdef"), Reason::Damaged},
      {"over.pgm", text("P5\n2 1\n100\n\310\001"), Reason::Damaged},
      {"letters.pgm", text("P2\n2 1\n255\n1 x\n"), Reason::Damaged},
      {"digit.pbm", text("P1\n3 1\n1 0 2\n"), Reason::Damaged},
      {"width0.pgm", text("P5 0 3 255\n"), Reason::Damaged},
      {"huge.pgm", text("P5\n20000 10\n255\n"), Reason::LargerThanLimit},
      {"depth0.pam", text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 0\nMAXVAL 255\nENDHDR\n"), Reason::Damaged},
      {"cmyk.pam", text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n12345678"),
       Reason::PamUnsupported},
      {"rgb2.pam", text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n1234"),
       Reason::Damaged},
   };
   expect_sound_and_refused(*dir, {{"sound.pgm", raw}, {"sound.ppm", plain}, {"sound.pam", pam}}, cases);
}

// Written through the format's writer and read back by netpbm: a PGM holds
// each pixel's grey level (the colour's own where it is grey), PPM and PAM
// its colour, PNM whichever of the two holds the picture. An 8-bit picture
// gives its palette's colours, widened as the library writes them; a
// 24-bit one its own.
TEST(NetpbmWriters, WriteEachPixelsColourOrGreyLevel)
{
   if (!have_commands("pamtopnm pnmtoplainpnm pnmfile ppmtoppm"))
      GTEST_SKIP() << "netpbm is missing";
   TempDir dir;
   PALETTE palette;
   for (int i = 0; i < 256; i++)
      palette[i] = RGB{uint8_t(i % 64), uint8_t((i * 5) % 64), uint8_t((i * 11) % 64), 0};
   PALETTE grey;
   for (int i = 0; i < 256; i++)
      grey[i] = RGB{uint8_t(i / 4), uint8_t(i / 4), uint8_t(i / 4), 0};
   BITMAP *indexed = create_bitmap_ex(8, 7, 5);
   BITMAP *colour = create_bitmap_ex(24, 7, 5);
   for (int y = 0; y < 5; y++)
      for (int x = 0; x < 7; x++) {
         putpixel(indexed, x, y, (x * 37 + y * 101) % 256);
         putpixel(colour, x, y, makecol24(x * 36, y * 60 + 3, (x + y) * 20));
      }
   const auto widen = [](int v) { return v << 2 | v >> 4; };
   const struct {
      const char *name;
      BITMAP *picture;
      const RGB *palette;
      const char *kind;  // as pnmfile names it
      bool grey;         // grey levels written
   } cases[] = {
      {"i.pgm", indexed, palette, "PGM raw, 7 by 5  maxval 255", true},
      {"i.ppm", indexed, palette, "PPM raw, 7 by 5  maxval 255", false},
      {"i.pam", indexed, palette, "PAM, 7 by 5 by 3 maxval 255", false},
      {"i.pnm", indexed, palette, "PPM raw, 7 by 5  maxval 255", false},
      {"g.pnm", indexed, grey, "PGM raw, 7 by 5  maxval 255", true},
      {"c.pgm", colour, nullptr, "PGM raw, 7 by 5  maxval 255", true},
      {"c.ppm", colour, nullptr, "PPM raw, 7 by 5  maxval 255", false},
      {"c.pam", colour, nullptr, "PAM, 7 by 5 by 3 maxval 255", false},
      {"c.pnm", colour, nullptr, "PPM raw, 7 by 5  maxval 255", false},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::string reason;
      ASSERT_TRUE(save_picture(dir.file(c.name), c.picture, c.palette ? c.palette : palette, &reason)) << reason;
      EXPECT_NE(capture("pnmfile '" + dir.file(c.name) + "'").find(c.kind), std::string::npos)
          << capture("pnmfile '" + dir.file(c.name) + "'");
      const RgbPicture back = read_with_netpbm_tools(dir.file(c.name));
      ASSERT_EQ(back.w, 7);
      ASSERT_EQ(back.h, 5);
      for (int y = 0; y < 5; y++)
         for (int x = 0; x < 7; x++) {
            int r, g, b;
            if (c.picture == indexed) {
               const RGB &e = c.palette[getpixel(indexed, x, y)];
               r = widen(e.r), g = widen(e.g), b = widen(e.b);
            } else {
               const int v = getpixel(colour, x, y);
               r = getr24(v), g = getg24(v), b = getb24(v);
            }
            // 0.299 R + 0.587 G + 0.114 B, rounded, worked out here in thousandths.
            const int level = (299 * r + 587 * g + 114 * b + 500) / 1000;
            const uint8_t *got = &back.rgb[3 * (size_t(y) * 7 + x)];
            const int want[3] = {c.grey ? level : r, c.grey ? level : g, c.grey ? level : b};
            EXPECT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2])
                << "(" << x << ", " << y << ") is " << int(got[0]) << "," << int(got[1]) << "," << int(got[2])
                << ", not " << want[0] << "," << want[1] << "," << want[2];
         }
   }
   destroy_bitmap(indexed);
   destroy_bitmap(colour);
}
