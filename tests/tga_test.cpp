// TGA files of the kinds the library's reader gets wrong, read through
// load_picture and compared pixel for pixel with netpbm's reading: 16-bit
// pictures, colour maps of 15-bit entries, run-length packets that run from
// one row into the next, rows stored right to left. Headers no TGA has,
// refused as damaged; the repair on hostile files; the library's own
// reading of the kinds it reads.
#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pictures/formats/tga.h"
#include "tests/bytes.h"
#include "tests/load_checked.h"
#include "tests/library_reference.h"
#include "tests/netpbm.h"
#include "tests/netpbm_fixture.h"
#include "tests/netpbm_reading.h"
#include "tests/test_files.h"

namespace {

const int W = netpbm_sources::W;
const int H = netpbm_sources::H;
using netpbm_sources::colours;
using netpbm_sources::greys;

// ---- TGA files rearranged in code ----

// An uncompressed TGA: its header, image id and colour map, and its pixels.
struct Tga {
   std::vector<uint8_t> head;
   std::vector<uint8_t> pixels;
   int pixelBytes = 0;
};

Tga split_tga(const std::vector<uint8_t> &f)
{
   Tga t;
   const int entryBytes = f[1] == 1 ? (f[7] + 7) / 8 : 0;
   const size_t dataAt = 18 + f[0] + size_t(f[5] | f[6] << 8) * entryBytes;
   t.pixelBytes = (f[16] + 7) / 8;
   t.head.assign(f.begin(), f.begin() + long(dataAt));
   t.pixels.assign(f.begin() + long(dataAt), f.begin() + long(dataAt + size_t(W) * H * t.pixelBytes));
   return t;
}

std::vector<uint8_t> joined(const Tga &t)
{
   std::vector<uint8_t> f = t.head;
   f.insert(f.end(), t.pixels.begin(), t.pixels.end());
   return f;
}

// The same picture with each row stored right to left (descriptor bit 0x10).
Tga right_to_left(Tga t)
{
   const size_t row = size_t(W) * t.pixelBytes;
   for (size_t y = 0; y < H; y++)
      for (size_t x = 0; x < W / 2; x++)
         std::swap_ranges(t.pixels.begin() + long(y * row + x * t.pixelBytes),
                          t.pixels.begin() + long(y * row + (x + 1) * t.pixelBytes),
                          t.pixels.begin() + long(y * row + (W - 1 - x) * t.pixelBytes));
   t.head[17] |= 0x10;
   return t;
}

// The same picture with its rows in the other order (descriptor bit 0x20).
Tga flipped(Tga t)
{
   const size_t row = size_t(W) * t.pixelBytes;
   for (size_t y = 0; y < H / 2; y++)
      std::swap_ranges(t.pixels.begin() + long(y * row), t.pixels.begin() + long((y + 1) * row),
                       t.pixels.begin() + long((H - 1 - y) * row));
   t.head[17] ^= 0x20;
   return t;
}

// The pixels run-length coded as one stream, packets running on from one row
// into the next as the TGA format allows; `*crossed` says whether
// one does.
std::vector<uint8_t> run_lengths_across_rows(const Tga &t, bool *crossed)
{
   std::vector<uint8_t> f = t.head;
   f[2] |= 8;
   const size_t n = t.pixels.size() / t.pixelBytes, pb = t.pixelBytes;
   const auto same = [&](size_t a, size_t b) {
      return std::equal(&t.pixels[a * pb], &t.pixels[a * pb] + pb, &t.pixels[b * pb]);
   };
   *crossed = false;
   for (size_t i = 0; i < n;) {
      size_t run = 1;
      while (i + run < n && run < 128 && same(i, i + run))
         run++;
      size_t count = run;
      if (run >= 2) {
         f.push_back(uint8_t(0x80 | (run - 1)));
         f.insert(f.end(), &t.pixels[i * pb], &t.pixels[i * pb] + pb);
      } else {
         count = 1;
         while (i + count < n && count < 128 && !(i + count + 1 < n && same(i + count, i + count + 1)))
            count++;
         f.push_back(uint8_t(count - 1));
         f.insert(f.end(), &t.pixels[i * pb], &t.pixels[(i + count) * pb]);
      }
      *crossed = *crossed || i / W != (i + count - 1) / W;
      i += count;
   }
   return f;
}

// A 16-bit true-colour TGA of `p` (5 bits a component), stored bottom-up.
std::vector<uint8_t> tga16(const RgbPicture &p)
{
   std::vector<uint8_t> f = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
   le16(f, uint32_t(p.w));
   le16(f, uint32_t(p.h));
   f.insert(f.end(), {16, 0});
   for (int y = p.h - 1; y >= 0; y--)
      for (int x = 0; x < p.w; x++) {
         const uint8_t *c = &p.rgb[3 * (size_t(y) * p.w + x)];
         le16(f, uint32_t(c[0] >> 3 << 10 | c[1] >> 3 << 5 | c[2] >> 3));
      }
   return f;
}

class TgaNetpbm : public NetpbmFixture {};

}  // namespace

// netpbm widens 5-bit components c to c * 255 / 31, rounded down: grey 128,
// stored as 16, is 131, where the library's reading gave 132, in depth
// pictures and in the colours of repeat pictures alike.
TEST_F(TgaNetpbm, SixteenBitPicturesGiveNetpbmsLevelsAndColours)
{
   bool crossed = false;
   const std::string cases[] = {
      put("c16.tga", tga16(colours())),
      put("c16-rle.tga", run_lengths_across_rows(split_tga(tga16(colours())), &crossed)),
      put("grey16.tga", tga16(greys())),
   };
   for (const std::string &path : cases) {
      expect_netpbm_reading(path, path, PictureRole::Depth, Values::Levels);
      // As the repeat picture, brought down to 8 bits from netpbm's colours,
      // not from the library's widening (16 as 132, not 131).
      expect_netpbm_reading(path, path, PictureRole::Repeat, Values::Colours);
   }
}

// netpbm's ppmtotga -cmap16 writes 15-bit colour map entries, which the
// library's reader skipped (an uncompressed file came out with made-up
// depths, a run-length one was refused).
TEST_F(TgaNetpbm, FifteenBitColourMapsReadAsNetpbmReadsThem)
{
   for (const std::string rle : {"", "-norle"}) {
      const std::string options = "-cmap16 " + rle;
      const std::string colour = make("ppmtotga " + options + " c.ppm", "cmap16" + rle + ".tga");
      const std::string grey = make("ppmtotga " + options + " g.ppm", "grey-cmap16" + rle + ".tga");
      ASSERT_EQ(read_bytes(colour).size() > 7 ? read_bytes(colour)[7] : 0, 15);
      // Paletted: the index is the depth and the pattern's colour; a grey
      // palette gives each pixel its entry's grey level.
      expect_netpbm_reading(colour, colour, PictureRole::Depth, Values::Entries);
      expect_netpbm_reading(colour, colour, PictureRole::Repeat, Values::Entries);
      expect_netpbm_reading(grey, grey, PictureRole::Depth, Values::Levels);
      expect_netpbm_reading(grey, grey, PictureRole::Repeat, Values::Entries);
   }
}

// Packets that run from one row into the next, which the library's reader
// took for damage or for data that ends early, in every kind of TGA; and
// rows stored right to left, which it read mirrored. netpbm decodes the
// runs but does not look at the right-to-left bit: the reference for those
// is netpbm's reading of the same picture stored left to right.
TEST_F(TgaNetpbm, RunsAcrossRowsAndRowsRightToLeft)
{
   const struct {
      const char *name;
      const char *command;
      Values values;
   } kinds[] = {
      {"cmap.tga", "ppmtotga -cmap -norle c.ppm", Values::Entries},
      {"cmap16.tga", "ppmtotga -cmap16 -norle c.ppm", Values::Entries},
      {"rgb.tga", "ppmtotga -rgb -norle c.ppm", Values::Levels},
      {"grey.tga", "ppmtotga -mono -norle g.ppm", Values::Levels},
      {"rgb32.tga", "convert c.ppm -alpha on -compress none TGA:-", Values::Levels},
   };
   for (const auto &k : kinds) {
      const std::string name = k.name;
      const std::string plain = make(k.command, name);
      const Tga t = split_tga(read_bytes(plain));
      bool crossed = false;
      const std::string across = put("across-" + name, run_lengths_across_rows(t, &crossed));
      EXPECT_TRUE(crossed) << name;
      expect_netpbm_reading(across, across, PictureRole::Depth, k.values);
      if (k.values == Values::Entries)
         expect_netpbm_reading(across, across, PictureRole::Repeat, k.values);

      for (const bool topDown : {false, true}) {
         const Tga upright = topDown ? flipped(t) : t;
         const Tga turned = right_to_left(upright);
         const std::string stem = std::string(topDown ? "top-down-" : "") + "rtl-";
         const std::string ltr = put(stem + "ltr-" + name, joined(upright));
         expect_netpbm_reading(put(stem + name, joined(turned)), ltr, PictureRole::Depth, k.values);
         expect_netpbm_reading(put(stem + "across-" + name, run_lengths_across_rows(turned, &crossed)), ltr,
                               PictureRole::Depth, k.values);
      }
   }
}

namespace {

// A small sound file to spoil: a 4 x 4 24-bit TGA.
std::vector<uint8_t> tga24(uint8_t type)
{
   std::vector<uint8_t> f = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0x20};
   for (int i = 0; i < 16; i++) {
      if (type & 8)
         f.push_back(0);  // a raw packet of one pixel
      f.insert(f.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(i * 5)});
   }
   return f;
}

}  // namespace

// What no TGA holds is damage, which the library's reader made a picture
// of; a kind it does not read is named. Each file loads once its one wrong
// field is set right.
TEST(TgaHeaders, WhatNoFileHoldsIsDamage)
{
   TempDir dir;
   std::vector<Refusal> cases;
   for (uint8_t type : {uint8_t(138), uint8_t(27), uint8_t(242)})
      cases.push_back({"type-" + std::to_string(type) + ".tga", tga24(type), Reason::Damaged});
   for (uint8_t type : {uint8_t(3), uint8_t(11)}) {
      std::vector<uint8_t> f = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 16, 0x28};
      for (int i = 0; i < 16; i++) {
         if (type & 8)
            f.push_back(0);
         f.insert(f.end(), {uint8_t(i), 255});
      }
      cases.push_back({"grey16-type-" + std::to_string(type) + ".tga", f, Reason::TgaGrey16});
   }
   expect_sound_and_refused(dir, {{"sound.tga", tga24(2)}, {"sound-rle.tga", tga24(10)}}, cases);
}

// The repair on every cut of files it rewrites and on random ones: it
// never reads outside the file, and what it writes has one row's worth of
// pixels in each row's packets and no right-to-left bit.
TEST(TgaRepair, SurvivesCutAndRandomFiles)
{
   std::vector<uint8_t> map = {0, 1, 9, 0, 0, 4, 0, 15, 0, 0, 0, 0, 5, 0, 3, 0, 8, 0x10};
   for (int i = 0; i < 4; i++)
      le16(map, uint32_t(i * 0x1234 & 0x7FFF));
   std::vector<std::vector<uint8_t>> files = {map};
   files[0].insert(files[0].end(), {0x89, 1, 0x04, 2, 3, 0, 1, 2});  // runs across rows
   std::vector<uint8_t> turned = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0x30};
   for (int i = 0; i < 18; i++)
      turned.push_back(uint8_t(i * 7));
   files.push_back(turned);

   std::mt19937 gen(5);
   for (int round = 0; round < 3000; round++) {
      std::vector<uint8_t> g(18 + gen() % 200);
      for (uint8_t &v : g)
         v = uint8_t(gen());
      g[1] = uint8_t(gen() % 2);
      g[2] = uint8_t(std::vector<int>{1, 2, 3, 9, 10, 11}[gen() % 6]);
      g[5] = uint8_t(gen() % 8);
      g[6] = 0;
      g[7] = uint8_t(std::vector<int>{15, 16, 24, 32}[gen() % 4]);
      g[12] = uint8_t(1 + gen() % 9);
      g[13] = g[15] = 0;
      g[14] = uint8_t(1 + gen() % 9);
      g[16] = uint8_t(std::vector<int>{8, 15, 16, 24, 32}[gen() % 5]);
      files.push_back(g);
   }
   int rewrittenFiles = 0;
   for (size_t k = 0; k < files.size(); k++)
      for (size_t n = k < 2 ? 0 : files[k].size(); n <= files[k].size(); n++)
         for (const bool ownDepth : {true, false}) {
            const std::vector<uint8_t> f(files[k].begin(), files[k].begin() + long(n));
            std::vector<uint8_t> out;
            bool rewritten = false;
            Reason reason = Reason::None;
            if (!repair_tga(f, ownDepth, &out, &rewritten, &reason)) {
               ASSERT_NE(reason, Reason::None);
               continue;
            }
            if (!rewritten)
               continue;
            rewrittenFiles++;
            ASSERT_GE(out.size(), 18u);
            ASSERT_EQ(out[17] & 0x10, 0);
            if (!ownDepth && (out[2] & 7) == 2) {
               ASSERT_TRUE(out[16] != 15 && out[16] != 16) << "16-bit pixels left for the library to widen";
            }
            if (out[1] == 1) {
               ASSERT_TRUE(out[7] == 24 || out[7] == 32);
            }
            if (!(out[2] & 8))
               continue;
            const unsigned w = out[12] | out[13] << 8, h = out[14] | out[15] << 8;
            const unsigned pb = (out[16] + 7) / 8;
            size_t at = 18 + out[0] + size_t(out[1] == 1 ? (out[5] | out[6] << 8) * ((out[7] + 7) / 8) : 0);
            for (unsigned y = 0; y < h; y++)
               for (unsigned x = 0; x < w;) {
                  ASSERT_LT(at, out.size());
                  const unsigned count = (out[at] & 0x7F) + 1u;
                  at += 1 + (out[at] & 0x80 ? pb : count * pb);
                  x += count;
                  ASSERT_LE(x, w) << "a packet runs into the next row";
               }
            ASSERT_LE(at, out.size());
         }
   EXPECT_GT(rewrittenFiles, 200);
}

namespace {

// A 15-bit TGA as the library writes one.
void write_library_tga15(const std::string &path)
{
   BITMAP *b = create_bitmap_ex(15, 80, 120);
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++)
         putpixel(b, x, y, makecol15(library_reference::colours(x, y, 0), library_reference::colours(x, y, 1),
                                   library_reference::colours(x, y, 2)));
   PALETTE pal;
   get_palette(pal);
   ASSERT_EQ(save_bitmap(path.c_str(), b, pal), 0);
   destroy_bitmap(b);
}

// A shell filter: netpbm's 5-bit levels (tgatoppm's maxval 31) at 8 bits,
// widened as bmptopnm widens them, rounded down.
const char kWidenedAsBmptopnm[] =
    "pnmtoplainpnm | awk '{ for (i = 1; i <= NF; i++) v[n++] = $i } "
    "END { print v[0]; print v[1], v[2]; print 255; for (i = 4; i < n; i++) print int(v[i] * 255 / v[3]) }'";

}  // namespace

TEST_F(LibraryReference, Tga)
{
   write_library_tga15(dir->file("library-15.tga"));
   check({
       {"im-24.tga", "convert c.ppm -compress none TGA:im-24.tga", "", ""},
       {"im-24-rle.tga", "convert c.ppm -compress RLE TGA:im-24-rle.tga", "", ""},
       {"big-24-rle.tga", "convert big.ppm -compress RLE TGA:big-24-rle.tga", "", ""},
       {"im-32.tga", "convert ca.pam -compress none TGA:im-32.tga", "", ""},
       {"im-32-rle.tga", "convert ca.pam -compress RLE TGA:im-32-rle.tga", "", ""},
       {"netpbm-24.tga", "pamtotga -rgb -norle c.ppm > netpbm-24.tga", "", ""},
       {"netpbm-24-rle.tga", "pamtotga -rgb c.ppm > netpbm-24-rle.tga", "", ""},
       {"library-15.tga", "", "library-15-24.tga",
        "tgatoppm library-15.tga | " + std::string(kWidenedAsBmptopnm) + " | ppmtotga -rgb -norle > library-15-24.tga",
        false},  // as 565.bmp
       {"im-cmap.tga", "convert q.ppm -type palette -compress none TGA:im-cmap.tga", "", ""},
       {"im-cmap-rle.tga", "convert q.ppm -type palette -compress RLE TGA:im-cmap-rle.tga", "", ""},
       {"netpbm-cmap.tga", "pamtotga -cmap -norle q.ppm > netpbm-cmap.tga", "", ""},
       {"netpbm-cmap-rle.tga", "pamtotga -cmap q.ppm > netpbm-cmap-rle.tga", "", ""},
       {"im-grey.tga", "convert g.pgm -compress none TGA:im-grey.tga", "", ""},
       {"im-grey-rle.tga", "convert g.pgm -compress RLE TGA:im-grey-rle.tga", "", ""},
       {"netpbm-grey.tga", "pamtotga -mono -norle g.pgm > netpbm-grey.tga", "", ""},
       {"netpbm-grey-rle.tga", "pamtotga -mono g.pgm > netpbm-grey-rle.tga", "", ""},
   });
}
