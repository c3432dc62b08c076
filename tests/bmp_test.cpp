// BMP files: the layouts the library's reader gets wrong rewritten (on
// files built here, good, unusual and hostile), 16-bit pictures held against
// netpbm's reading, headers no BMP has refused, the writer of whole rows
// against the library's own, and the library's own reading of the kinds it
// reads.
#include <allegro.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pictures/formats/bmp.h"
#include "pictures/formats/kit.h"
#include "pictures/memory_source.h"
#include "pictures/save.h"
#include "tests/bytes.h"
#include "tests/library_reference.h"
#include "tests/load_checked.h"
#include "tests/netpbm_fixture.h"
#include "tests/netpbm_reading.h"
#include "tests/plain_bmp_check.h"
#include "tests/test_files.h"
#include "tests/test_pictures.h"

namespace {

// The library's BMP reader on a file in memory, ending early or not.
BITMAP *bmp_from_memory(const std::vector<uint8_t> &file, RGB *pal)
{
   bool endedEarly = false;
   return load_from_memory(file, load_bmp_pf, pal, 0, &endedEarly);
}

struct Bmp {
   uint32_t header = 124;
   int32_t w = 2;
   int32_t h = 2;
   uint16_t bits = 8;
   uint32_t compression = 0;
   uint32_t masks[3] = {};
   std::vector<uint8_t> table;   // BGRA quads
   uint32_t used = 0;            // biClrUsed
   size_t gap = 0;               // bytes between the table and the data
   std::vector<uint8_t> data;    // as stored
   std::vector<uint8_t> trailer; // after the data
};

std::vector<uint8_t> build(const Bmp &b)
{
   const bool outsideMasks = b.header == 40 && b.compression == 3;
   const size_t tableAt = 14 + b.header + (outsideMasks ? 12 : 0);
   const size_t dataAt = tableAt + b.table.size() + b.gap;
   std::vector<uint8_t> f(dataAt);
   f[0] = 'B';
   f[1] = 'M';
   put_le32(&f[10], uint32_t(dataAt));
   put_le32(&f[14], b.header);
   put_le32(&f[18], uint32_t(b.w));
   put_le32(&f[22], uint32_t(b.h));
   f[26] = 1;
   f[28] = uint8_t(b.bits);
   put_le32(&f[30], b.compression);
   put_le32(&f[34], uint32_t(b.data.size()));
   put_le32(&f[46], b.used);
   if (b.header >= 52 || outsideMasks)
      for (int k = 0; k < 3; k++)
         put_le32(&f[54 + 4 * k], b.masks[k]);
   std::copy(b.table.begin(), b.table.end(), f.begin() + tableAt);
   f.insert(f.end(), b.data.begin(), b.data.end());
   f.insert(f.end(), b.trailer.begin(), b.trailer.end());
   put_le32(&f[2], uint32_t(f.size()));
   return f;
}

std::vector<uint8_t> grey_table(int n)
{
   std::vector<uint8_t> t;
   for (int i = 0; i < n; i++)
      t.insert(t.end(), {uint8_t(i * 8), uint8_t(i * 8), uint8_t(i * 8), 0});
   return t;
}

using Rows = std::vector<std::vector<int>>;

// Top row first; 8-bit pixels as indices, others as 0xRRGGBB.
Rows pixels_of(BITMAP *b)
{
   const int depth = bitmap_color_depth(b);
   Rows rows(b->h, std::vector<int>(b->w));
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++) {
         const int c = getpixel(b, x, y);
         rows[y][x] = depth == 8 ? c : getr_depth(depth, c) << 16 | getg_depth(depth, c) << 8 | getb_depth(depth, c);
      }
   return rows;
}

class BmpRewrite : public ::testing::Test {
 protected:
   void SetUp() override
   {
      oldConversion = get_color_conversion();
      set_color_conversion(COLORCONV_NONE);
   }
   void TearDown() override { set_color_conversion(oldConversion); }
   int oldConversion = 0;
};

Bmp eight_bit(uint32_t header, int32_t h)
{
   Bmp b;
   b.header = header;
   b.h = h;
   b.table = grey_table(10);
   b.used = 10;
   b.data = {1, 2, 0, 0, 3, 4, 0, 0};  // first stored row, then the second
   return b;
}

Bmp bitfields32(uint32_t header, int32_t h)
{
   Bmp b;
   b.header = header;
   b.h = h;
   b.bits = 32;
   b.compression = 3;
   b.masks[0] = 0xFF0000;
   b.masks[1] = 0xFF00;
   b.masks[2] = 0xFF;
   b.data = {0x30, 0x20, 0x10, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0x01, 0x02, 0x03, 0};
   return b;
}

// A 16-bit BMP of `p` without bitfields (5-5-5), with an info header of
// `header` bytes, stored bottom-up or top-down.
std::vector<uint8_t> bmp16(const RgbPicture &p, uint32_t header, bool topDown)
{
   const size_t row = (size_t(p.w) * 2 + 3) / 4 * 4;
   std::vector<uint8_t> f = {'B', 'M'};
   for (uint32_t v : {uint32_t(14 + header + row * p.h), 0u, 14 + header, header, uint32_t(p.w),
                      topDown ? uint32_t(-p.h) : uint32_t(p.h)})
      le32(f, v);
   le16(f, 1);
   le16(f, 16);
   for (uint32_t v : {0u, uint32_t(row * p.h), 2835u, 2835u, 0u, 0u})
      le32(f, v);
   f.resize(14 + header, 0);
   for (int k = 0; k < p.h; k++) {
      const int y = topDown ? k : p.h - 1 - k;
      for (int x = 0; x < p.w; x++) {
         const uint8_t *c = &p.rgb[3 * (size_t(y) * p.w + x)];
         le16(f, uint32_t(c[0] >> 3 << 10 | c[1] >> 3 << 5 | c[2] >> 3));
      }
      f.resize(f.size() + row - size_t(p.w) * 2, 0);
   }
   return f;
}

// A small sound file to spoil: a 4 x 4 8-bit BMP with the 40-byte or the
// OS/2 header.
std::vector<uint8_t> bmp8(bool os2)
{
   const uint32_t header = os2 ? 12 : 40, entry = os2 ? 3 : 4, offset = 14 + header + 256 * entry;
   std::vector<uint8_t> f = {'B', 'M'};
   for (uint32_t v : {offset + 16, 0u, offset, header})
      le32(f, v);
   if (os2) {
      for (uint32_t v : {4u, 4u, 1u, 8u})
         le16(f, v);
   } else {
      for (uint32_t v : {4u, 4u})
         le32(f, v);
      le16(f, 1);
      le16(f, 8);
      for (uint32_t v : {0u, 16u, 2835u, 2835u, 256u, 0u})
         le32(f, v);
   }
   for (uint32_t i = 0; i < 256; i++) {
      f.insert(f.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
      if (!os2)
         f.push_back(0);
   }
   for (int i = 0; i < 16; i++)
      f.push_back(uint8_t(i * 16));
   return f;
}

// A BMP with the 40-byte header around `data`, as stored.
std::vector<uint8_t> bmp_file(int w, int h, int bits, uint32_t compression,
                              const std::vector<uint8_t> &table, const std::vector<uint8_t> &data)
{
   const uint32_t offset = 14 + 40 + static_cast<uint32_t>(table.size());
   std::vector<uint8_t> b = {'B', 'M'};
   le32(b, offset + static_cast<uint32_t>(data.size()));
   le32(b, 0);
   le32(b, offset);
   for (uint32_t v : {40u, uint32_t(w), uint32_t(h)})
      le32(b, v);
   le16(b, 1);
   le16(b, static_cast<uint32_t>(bits));
   for (uint32_t v : {compression, uint32_t(data.size()), 2835u, 2835u,
                      bits <= 8 ? uint32_t(table.size() / 4) : 0u, 0u})
      le32(b, v);
   b.insert(b.end(), table.begin(), table.end());
   b.insert(b.end(), data.begin(), data.end());
   return b;
}

// An 80 x 120 4-bit run-length BMP: each row, bottom first, starts with
// four pixels stored as they are, then runs of one colour.
std::vector<uint8_t> rle4_bmp()
{
   const int w = 80, h = 120;
   std::vector<uint8_t> table;
   for (int i = 0; i < 16; i++)
      table.insert(table.end(), {uint8_t(i * 97 % 256), uint8_t(255 - i * 16), uint8_t(i * 16), 0});
   const auto index = [](int x, int y) { return (x / 9 + y / 11 + (x < 4 ? x : 0)) % 16; };
   std::vector<uint8_t> data;
   for (int y = h - 1; y >= 0; y--) {
      data.insert(data.end(), {0, 4, uint8_t(index(0, y) << 4 | index(1, y)),
                               uint8_t(index(2, y) << 4 | index(3, y))});
      for (int x = 4; x < w;) {
         int n = 1;
         while (x + n < w && index(x + n, y) == index(x, y))
            n++;
         data.insert(data.end(), {uint8_t(n), uint8_t(index(x, y) * 17)});
         x += n;
      }
      data.insert(data.end(), {0, 0});
   }
   data.insert(data.end(), {0, 1});
   return bmp_file(w, h, 4, 2, table, data);
}

class BmpNetpbm : public NetpbmFixture {};

uint32_t header_size(const std::vector<uint8_t> &bmp)
{
   return bmp.size() < 18 ? 0 : get_le32(&bmp[14]);
}

using netpbm_sources::colours;
using netpbm_sources::greys;

}  // namespace

TEST_F(BmpRewrite, RewrittenFilesReadAsTheyShould)
{
   struct Case {
      const char *name;
      Bmp bmp;
      Rows want;
      bool unchanged;
   };
   std::vector<Case> cases;
   cases.push_back({"V5 8-bit", eight_bit(124, 2), {{3, 4}, {1, 2}}, false});
   cases.push_back({"V4 8-bit", eight_bit(108, 2), {{3, 4}, {1, 2}}, false});
   cases.push_back({"52-byte 8-bit", eight_bit(52, 2), {{3, 4}, {1, 2}}, false});
   cases.push_back({"56-byte 8-bit", eight_bit(56, 2), {{3, 4}, {1, 2}}, false});
   cases.push_back({"top-down 40-byte 8-bit", eight_bit(40, -2), {{1, 2}, {3, 4}}, false});
   cases.push_back({"top-down V5 8-bit", eight_bit(124, -2), {{1, 2}, {3, 4}}, false});
   cases.push_back({"40-byte 8-bit", eight_bit(40, 2), {{3, 4}, {1, 2}}, true});

   Bmp spaced = eight_bit(124, 2);
   spaced.gap = 20;                 // e.g. a colour profile before the data
   spaced.trailer = {9, 9, 9, 9};   // and another after it
   spaced.used = 0;                 // all 256 entries, but only 10 fit before the data
   cases.push_back({"V5 8-bit with room around the data", spaced, {{3, 4}, {1, 2}}, false});

   Bmp rle8 = eight_bit(124, 2);
   rle8.compression = 1;
   rle8.data = {2, 5, 0, 0, 1, 7, 1, 9, 0, 1};
   cases.push_back({"V5 run-length 8-bit", rle8, {{7, 9}, {5, 5}}, false});

   Bmp rle4 = eight_bit(108, 2);
   rle4.bits = 4;
   rle4.compression = 2;
   rle4.data = {2, 0x35, 0, 0, 2, 0x77, 0, 1};
   cases.push_back({"V4 run-length 4-bit", rle4, {{7, 7}, {3, 5}}, false});

   // Runs passing the end of a row stop there; absolute runs keep to
   // whole 16-bit words; a delta moves on; hostile runs and deltas that
   // leave the picture place nothing; data that reaches the last pixel
   // needs no end mark.
   Bmp runs = eight_bit(40, 3);
   runs.w = 5;
   runs.compression = 1;
   runs.data = {7, 4, 0, 0, 0, 3, 1, 2, 3, 0, 0, 2, 1, 1, 1, 9, 0, 1};
   cases.push_back({"40-byte run-length 8-bit", runs, {{0, 0, 0, 0, 9}, {1, 2, 3, 0, 0}, {4, 4, 4, 4, 4}}, false});
   Bmp hostile = eight_bit(124, 2);
   hostile.compression = 1;
   hostile.data.clear();
   for (int k = 0; k < 50; k++)
      hostile.data.insert(hostile.data.end(), {255, 5});
   hostile.data.insert(hostile.data.end(), {0, 2, 200, 200});
   for (int k = 0; k < 50; k++)
      hostile.data.insert(hostile.data.end(), {255, 9});
   cases.push_back({"run-length 8-bit far outside", hostile, {{0, 0}, {5, 5}}, false});
   Bmp unmarked = eight_bit(124, 2);
   unmarked.w = 3;
   unmarked.compression = 1;
   unmarked.data = {2, 6, 0, 0, 0, 3, 1, 2, 3, 0};
   cases.push_back({"run-length 8-bit without an end mark", unmarked, {{1, 2, 3}, {6, 6, 0}}, false});
   Bmp nibbles = eight_bit(40, 2);
   nibbles.w = 5;
   nibbles.bits = 4;
   nibbles.compression = 2;
   nibbles.data = {5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 1};
   cases.push_back({"40-byte run-length 4-bit", nibbles, {{3, 4, 5, 6, 7}, {1, 2, 1, 2, 1}}, false});

   Bmp four = eight_bit(124, -2);
   four.bits = 4;
   four.data = {0x12, 0, 0, 0, 0x93, 0, 0, 0};
   cases.push_back({"top-down V5 4-bit", four, {{1, 2}, {9, 3}}, false});

   Bmp one = eight_bit(124, 2);
   one.bits = 1;
   one.table = grey_table(2);
   one.used = 0;
   one.data = {0x40, 0, 0, 0, 0x80, 0, 0, 0};
   cases.push_back({"V5 1-bit", one, {{1, 0}, {0, 1}}, false});

   cases.push_back({"V5 bitfields 32", bitfields32(124, 2), {{0xFFFFFF, 0x030201}, {0x102030, 0}}, false});
   cases.push_back({"top-down V5 bitfields 32", bitfields32(124, -2), {{0x102030, 0}, {0xFFFFFF, 0x030201}}, false});
   cases.push_back({"top-down 40-byte bitfields 32", bitfields32(40, -2), {{0x102030, 0}, {0xFFFFFF, 0x030201}}, false});

   Bmp plain32 = bitfields32(124, 2);
   plain32.compression = 0;
   plain32.table = grey_table(4);  // an optional table at 32 bits, dropped
   plain32.used = 4;
   cases.push_back({"V5 32-bit", plain32, {{0xFFFFFF, 0x030201}, {0x102030, 0}}, false});

   Bmp f565 = bitfields32(124, 2);
   f565.bits = 16;
   f565.masks[0] = 0xF800;
   f565.masks[1] = 0x7E0;
   f565.masks[2] = 0x1F;
   f565.data = {0x1F, 0x00, 0xE0, 0x07, 0x00, 0xF8, 0x00, 0x00};  // blue, green / red, black
   cases.push_back({"V5 bitfields 5-6-5", f565, {{0xFF0000, 0}, {0x0000FF, 0x00FF00}}, false});

   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<uint8_t> original = build(c.bmp);
      std::vector<uint8_t> file = original;
      Reason reason = Reason::None;
      ASSERT_TRUE(rewrite_modern_bmp(file, &reason)) << reason_text(reason);
      if (c.unchanged) {
         EXPECT_EQ(file, original);
      } else {
         EXPECT_EQ(header_size(file), 40u);
      }
      PALETTE pal;
      BITMAP *b = bmp_from_memory(file, pal);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(pixels_of(b), c.want);
      if (bitmap_color_depth(b) == 8) {
         for (int i = 0; i < static_cast<int>(c.bmp.table.size() / 4); i++)
            ASSERT_EQ(pal[i].r, (i * 8) >> 2) << "entry " << i;
      }
      destroy_bitmap(b);
   }
}

// Run-length data that stops before the picture's last pixel, with no end
// mark, wherever it stops; and the uncompressed data of the layouts that
// are rewritten.
TEST_F(BmpRewrite, DataThatStopsShortEndsEarly)
{
   struct Case {
      const char *name;
      std::vector<uint8_t> data;
      uint32_t compression;
   };
   const Case cases[] = {
      {"between runs", {2, 6, 0, 0, 1, 5}, 1},
      {"in a run's pair", {2, 6, 0, 0, 1}, 1},
      {"after the last row's end of line", {2, 6, 0, 0}, 1},
      {"in an absolute run", {2, 6, 0, 0, 0, 3, 1, 2}, 1},
      {"in a delta", {2, 6, 0, 2, 1}, 1},
      {"in a 4-bit absolute run", {0, 6, 0x12, 0x34}, 2},
      {"uncompressed, a byte short", {1, 2, 0, 0, 3, 4, 0}, 0},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Bmp b = eight_bit(124, 2);
      b.w = 3;
      b.compression = c.compression;
      if (c.compression == 2)
         b.bits = 4;
      b.data = c.data;
      std::vector<uint8_t> file = build(b);
      const std::vector<uint8_t> original = file;
      Reason reason = Reason::None;
      EXPECT_FALSE(rewrite_modern_bmp(file, &reason));
      EXPECT_EQ(reason, Reason::EndsEarly);
      EXPECT_EQ(file, original);
   }
}

TEST_F(BmpRewrite, OsTwoFilesPassAsTheyAre)
{
   std::vector<uint8_t> f(14 + 12 + 6 + 8);
   f[0] = 'B';
   f[1] = 'M';
   put_le32(&f[2], uint32_t(f.size()));
   put_le32(&f[10], 14 + 12 + 6);
   put_le32(&f[14], 12);
   f[18] = 2;  // 16-bit width and height
   f[20] = 2;
   f[22] = 1;
   f[24] = 8;
   f[29] = f[30] = f[31] = 0xFF;  // two BGR entries: black and white
   f[32] = 1;  // bottom row: 1 0; top row: 0 1
   f[37] = 1;
   const std::vector<uint8_t> original = f;
   Reason reason = Reason::None;
   ASSERT_TRUE(rewrite_modern_bmp(f, &reason));
   EXPECT_EQ(f, original);
   BITMAP *b = bmp_from_memory(f, nullptr);
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(pixels_of(b), (Rows{{0, 1}, {1, 0}}));
   destroy_bitmap(b);
}

TEST_F(BmpRewrite, RefusesWhatTheReaderCannotTake)
{
   struct Case {
      const char *name;
      Bmp bmp;
   };
   std::vector<Case> cases;
   Bmp b = bitfields32(124, 2);
   b.masks[0] = 0xFF;
   b.masks[2] = 0xFF0000;
   cases.push_back({"bitfields in blue-green-red order", b});
   b = bitfields32(124, 2);
   b.bits = 24;
   cases.push_back({"bitfields at 24 bits", b});
   b = bitfields32(124, 2);
   b.bits = 16;
   b.masks[0] = 0xF00;
   b.masks[1] = 0xF0;
   b.masks[2] = 0xF;
   cases.push_back({"bitfields 4-4-4", b});
   b = bitfields32(40, -2);
   b.masks[1] = 0xFF00FF;
   cases.push_back({"top-down 40-byte bitfields with odd masks", b});
   for (uint32_t compression : {4u, 5u, 6u}) {
      b = eight_bit(124, 2);
      b.compression = compression;
      cases.push_back({"JPEG, PNG or alpha bitfields inside", b});
   }
   b = eight_bit(124, 2);
   b.bits = 4;
   b.compression = 1;
   cases.push_back({"run-length 8 at 4 bits", b});
   b = eight_bit(124, -2);
   b.compression = 1;
   cases.push_back({"run-length top-down", b});
   b = eight_bit(40, -2);
   b.compression = 2;
   b.bits = 4;
   cases.push_back({"40-byte run-length top-down", b});
   b = eight_bit(124, 2);
   b.bits = 2;
   cases.push_back({"2 bits a pixel", b});
   b = eight_bit(64, 2);
   cases.push_back({"OS/2 2.x header", b});
   b = eight_bit(124, 2);
   b.w = 0;
   cases.push_back({"no width", b});
   b = eight_bit(124, 0);
   cases.push_back({"no height", b});
   b = eight_bit(124, 2);
   b.w = -2;
   cases.push_back({"negative width", b});

   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<uint8_t> original = build(c.bmp);
      std::vector<uint8_t> file = original;
      Reason reason = Reason::None;
      EXPECT_FALSE(rewrite_modern_bmp(file, &reason));
      EXPECT_NE(reason, Reason::None);
      EXPECT_EQ(file, original);
   }

   std::vector<uint8_t> notBmp = build(eight_bit(124, 2));
   notBmp[0] = 'X';
   Reason reason = Reason::None;
   EXPECT_FALSE(rewrite_modern_bmp(notBmp, &reason));
}

TEST_F(BmpRewrite, SurvivesCutAndHostileHeaders)
{
   Reason reason = Reason::None;
   // Every cut of files that must be whole to be rewritten.
   for (const Bmp &whole : {eight_bit(124, 2), eight_bit(40, -2), bitfields32(40, -2), bitfields32(108, 2)}) {
      const std::vector<uint8_t> full = build(whole);
      for (size_t n = 0; n < full.size(); n++) {
         std::vector<uint8_t> cut(full.begin(), full.begin() + n);
         ASSERT_FALSE(rewrite_modern_bmp(cut, &reason)) << "cut to " << n;
         ASSERT_EQ(cut.size(), n);
      }
   }

   // Sizes whose products overflow, and offsets outside the file.
   Bmp huge = bitfields32(124, -0x7FFFFFFF);
   huge.w = 0x7FFFFFFF;
   std::vector<uint8_t> f = build(huge);
   EXPECT_FALSE(rewrite_modern_bmp(f, &reason));
   huge.h = INT32_MIN;
   f = build(huge);
   EXPECT_FALSE(rewrite_modern_bmp(f, &reason));
   for (uint32_t offset : {0u, 100u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
      f = build(eight_bit(124, 2));
      put_le32(&f[10], offset);
      EXPECT_FALSE(rewrite_modern_bmp(f, &reason)) << offset;
   }
   f = build(eight_bit(124, 2));
   put_le32(&f[46], 0xFFFFFFFF);  // absurd biClrUsed: the table is what fits
   ASSERT_TRUE(rewrite_modern_bmp(f, &reason)) << reason_text(reason);
   BITMAP *b = bmp_from_memory(f, nullptr);
   ASSERT_NE(b, nullptr);
   destroy_bitmap(b);

   // Random headers: whatever is accepted is a consistent 40-byte file.
   std::mt19937 gen(11);
   const uint32_t headers[] = {12, 40, 52, 56, 108, 124, 0, 0xFFFFFFFF};
   for (int round = 0; round < 3000; round++) {
      std::vector<uint8_t> g(gen() % 300);
      for (uint8_t &v : g)
         v = uint8_t(gen());
      if (g.size() >= 18) {
         g[0] = 'B';
         g[1] = 'M';
         put_le32(&g[14], headers[gen() % 8]);
      }
      if (g.size() >= 54) {
         put_le32(&g[10], gen() % 320);
         put_le32(&g[18], gen() % 2 ? gen() % 9 : gen());
         put_le32(&g[22], gen() % 2 ? uint32_t(int32_t(gen() % 9) - 4) : gen());
         const uint16_t bits[] = {1, 4, 8, 16, 24, 32};
         g[28] = uint8_t(bits[gen() % 6]);
         g[29] = 0;
         put_le32(&g[30], gen() % 5);
      }
      const std::vector<uint8_t> before = g;
      const bool accepted = rewrite_modern_bmp(g, &reason);
      if (!accepted || g == before)
         continue;
      auto get = [&](size_t at) { return g[at] | g[at + 1] << 8 | g[at + 2] << 16 | uint32_t(g[at + 3]) << 24; };
      ASSERT_GE(g.size(), 54u);
      ASSERT_EQ(header_size(g), 40u);
      ASSERT_EQ(get(2), g.size());
      ASSERT_LE(get(10), g.size());
      ASSERT_LT(get(22), 0x80000000u);
   }

   EXPECT_EQ(bmp_from_memory({}, nullptr), nullptr);
   EXPECT_EQ(bmp_from_memory({'B', 'M', 0, 0}, nullptr), nullptr);
}

// The reader is handed the file itself exactly when rewriting would leave
// it as it is.
TEST(BmpAsIs, AgreesWithTheRewrite)
{
   TempDir dir;
   Noise noise{9};
   BITMAP *picture = noise_bitmap(8, 6, 4, noise);
   PALETTE pal = {};
   ASSERT_EQ(save_bitmap(dir.file("p.bmp").c_str(), picture, pal), 0);
   destroy_bitmap(picture);
   const std::vector<uint8_t> plain = read_bytes(dir.file("p.bmp"));
   auto with = [&](size_t at, std::vector<uint8_t> bytes) {
      std::vector<uint8_t> f = plain;
      for (size_t k = 0; k < bytes.size(); k++)
         f[at + k] = bytes[k];
      return f;
   };
   struct Case {
      const char *name;
      std::vector<uint8_t> file;
   };
   const Case cases[] = {
      {"plain", plain},
      {"top-down", with(22, {0xFC, 0xFF, 0xFF, 0xFF})},
      {"run-length 8", with(30, {1, 0, 0, 0})},
      {"run-length 4", with(30, {2, 0, 0, 0})},
      {"OS/2 header", with(14, {12, 0, 0, 0})},
      {"108-byte header", with(14, {108, 0, 0, 0})},
      {"unknown header", with(14, {41, 0, 0, 0})},
      {"not a BMP", with(0, {'M', 'B'})},
      {"header cut short", std::vector<uint8_t>(plain.begin(), plain.begin() + 40)},
      {"17 bytes", std::vector<uint8_t>(plain.begin(), plain.begin() + 17)},
   };
   for (const Case &c : cases) {
      std::vector<uint8_t> rewritten = c.file;
      Reason reason = Reason::None;
      const bool unchanged = rewrite_modern_bmp(rewritten, &reason) && rewritten == c.file;
      EXPECT_EQ(bmp_kept_as_is(c.file), unchanged) << c.name;
   }
}

// netpbm widens 5 and 6-bit components c to c * 255 / 31 (or 63), rounded
// down: grey 128, stored as 16, is 131, where the library's reading gave
// 133 in a file without bitfields, in depth pictures and in the colours of
// repeat pictures alike.
TEST_F(BmpNetpbm, SixteenBitPicturesGiveNetpbmsLevelsAndColours)
{
   const std::string cases[] = {
      put("plain16.bmp", bmp16(colours(), 40, false)),
      put("plain16-top-down.bmp", bmp16(colours(), 40, true)),
      put("v5-plain16.bmp", bmp16(colours(), 124, false)),
      make("convert c.ppm -define bmp:subtype=RGB555 BMP:-", "v5-555.bmp"),
      make("convert c.ppm -define bmp:subtype=RGB565 BMP:-", "v5-565.bmp"),
      put("grey16.bmp", bmp16(greys(), 40, false)),
   };
   for (const std::string &path : cases) {
      expect_netpbm_reading(path, path, PictureRole::Depth, Values::Levels);
      // As the repeat picture, brought down to 8 bits from netpbm's colours,
      // not from the library's widening (16 as 132, not 131).
      expect_netpbm_reading(path, path, PictureRole::Repeat, Values::Colours);
   }
}

// What no BMP holds is damage, which the library's reader made a picture
// of. Each file loads once its one wrong field is set right.
TEST(BmpHeaders, WhatNoFileHoldsIsDamage)
{
   TempDir dir;
   std::vector<Refusal> cases;
   for (const bool os2 : {false, true})
      for (uint32_t bits : {0u, 2u, 3u, 5u, 7u, 9u, 15u, 17u, 23u, 25u, 31u, 33u, 64u, 0xFFFFu}) {
         std::vector<uint8_t> f = bmp8(os2);
         put_le16(&f[os2 ? 24 : 28], static_cast<uint16_t>(bits));
         cases.push_back({std::string(os2 ? "os2-" : "") + "bits-" + std::to_string(bits) + ".bmp", f,
                          Reason::Damaged});
      }
   for (uint32_t planes : {0u, 2u}) {
      std::vector<uint8_t> f = bmp8(false);
      put_le16(&f[26], static_cast<uint16_t>(planes));
      cases.push_back({"planes-" + std::to_string(planes) + ".bmp", f, Reason::Damaged});
   }
   for (const bool os2 : {false, true})
      for (uint32_t offset : {0u, 14u, os2 ? 25u : 53u}) {
         std::vector<uint8_t> f = bmp8(os2);
         put_le32(&f[10], offset);
         cases.push_back({std::string(os2 ? "os2-" : "") + "offset-" + std::to_string(offset) + ".bmp", f,
                          Reason::Damaged});
      }
   // A compression no BMP has, and pixels said to start 2 GB on: the reader
   // went through a colour table up to there before it looked.
   std::vector<uint8_t> far = bmp8(false);
   put_le32(&far[30], 30);
   put_le32(&far[10], 0x76000000);
   cases.push_back({"compression-30.bmp", far, Reason::Damaged});
   expect_sound_and_refused(dir, {{"sound.bmp", bmp8(false)}, {"sound-os2.bmp", bmp8(true)}}, cases);
}

// save_picture's BMP bytes against the library's save_bitmap, on widths of
// every remainder mod 4, one row and more, every palette entry used, on
// whole bitmaps and on a sub-bitmap set in from its parent's edges.
TEST(BmpRows, WritesTheLibrarysBytes)
{
   TempDir dir;
   PALETTE pal;
   for (int i = 0; i < 256; i++) {
      pal[i].r = static_cast<unsigned char>(i % 64);
      pal[i].g = static_cast<unsigned char>((i * 5 + 1) % 64);
      pal[i].b = static_cast<unsigned char>(63 - i / 4);
      pal[i].filler = 0;
   }
   Noise noise{11};
   struct Size {
      int w, h;
   };
   for (const Size s : {Size{1, 1}, Size{2, 3}, Size{3, 1}, Size{4, 2}, Size{5, 7}, Size{6, 1},
                        Size{7, 4}, Size{8, 3}, Size{256, 2}, Size{1023, 300}}) {
      BITMAP *picture = noise_bitmap(8, s.w, s.h, noise);
      for (int x = 0; x < s.w && s.w >= 256; x++)
         putpixel(picture, x, 0, x % 256);  // every index at least once
      const std::string mine = dir.file("mine.bmp"), theirs = dir.file("theirs.bmp");
      std::string reason;
      ASSERT_TRUE(save_picture(mine, picture, pal, &reason)) << reason;
      ASSERT_EQ(save_bitmap(theirs.c_str(), picture, pal), 0);
      EXPECT_TRUE(read_bytes(mine) == read_bytes(theirs)) << s.w << " x " << s.h;
      destroy_bitmap(picture);
   }
   BITMAP *parent = noise_bitmap(8, 37, 19, noise);
   BITMAP *inner = create_sub_bitmap(parent, 3, 2, 30, 15);
   const std::string mine = dir.file("inner.bmp"), theirs = dir.file("inner-library.bmp");
   std::string reason;
   ASSERT_TRUE(save_picture(mine, inner, pal, &reason)) << reason;
   ASSERT_EQ(save_bitmap(theirs.c_str(), inner, pal), 0);
   EXPECT_TRUE(read_bytes(mine) == read_bytes(theirs)) << "sub-bitmap";
   destroy_bitmap(inner);
   destroy_bitmap(parent);
}

TEST(BmpRows, TakesOnly8BitPicturesWithLibraryPalettes)
{
   BITMAP *eight = create_bitmap_ex(8, 3, 3);
   BITMAP *deep = create_bitmap_ex(24, 3, 3);
   PALETTE pal = {};
   EXPECT_TRUE(bmp_rows_fit(eight, pal));
   EXPECT_FALSE(bmp_rows_fit(deep, pal));
   EXPECT_FALSE(bmp_rows_fit(eight, nullptr));
   pal[200].g = 64;  // beyond the library's 6 bits
   EXPECT_FALSE(bmp_rows_fit(eight, pal));
   destroy_bitmap(eight);
   destroy_bitmap(deep);
}

TEST(BmpRows, StopsAtTheFirstFailedWrite)
{
   BITMAP *picture = create_bitmap_ex(8, 9, 9);
   clear_to_color(picture, 3);
   PALETTE pal = {};
   // A pipe nobody reads any more: the first write fails with EPIPE.
   int ends[2];
   ASSERT_EQ(pipe(ends), 0);
   close(ends[0]);
   void (*before)(int) = signal(SIGPIPE, SIG_IGN);
   EXPECT_EQ(write_bmp_rows(ends[1], picture, pal), EPIPE);
   signal(SIGPIPE, before);
   close(ends[1]);
   destroy_bitmap(picture);
}

TEST_F(LibraryReference, Bmp)
{
   write_bytes(dir->file("rle4.bmp"), rle4_bmp());
   for (const char *subtype : {"565", "555"})
      run(std::string("convert c.ppm -define bmp:subtype=RGB") + subtype + " BMP:" + subtype + ".bmp");
   // The 5-5-5 pixels without bitfields: a repeat picture the library reads
   // through its own 16-bit path, as ever.
   const std::vector<uint8_t> v5 = read_bytes(dir->file("555.bmp"));
   const size_t offset = v5[10] | v5[11] << 8;
   write_bytes(dir->file("plain16.bmp"),
               bmp_file(80, 120, 16, 0, {}, std::vector<uint8_t>(v5.begin() + long(offset), v5.end())));
   check({
       {"v5-24.bmp", "convert c.ppm BMP:v5-24.bmp", "v5-24-twin.bmp", "convert c.ppm BMP3:v5-24-twin.bmp"},
       {"bmp3-24.bmp", "convert c.ppm BMP3:bmp3-24.bmp", "", ""},
       {"netpbm-24.bmp", "ppmtobmp -bpp 24 c.ppm > netpbm-24.bmp", "", ""},
       {"os2-24.bmp", "ppmtobmp -os2 -bpp 24 c.ppm > os2-24.bmp", "", ""},
       {"big-v5-24.bmp", "convert big.ppm BMP:big-v5-24.bmp", "big-twin.bmp", "convert big.ppm BMP3:big-twin.bmp"},
       {"v4-grey-24.bmp", "convert g.pgm BMP:v4-grey-24.bmp", "v4-grey-twin.bmp",
        "convert g.pgm -type TrueColor BMP3:v4-grey-twin.bmp"},
       {"argb.bmp", "convert ca.pam BMP:argb.bmp", "argb-twin.bmp", "convert c.ppm BMP3:argb-twin.bmp"},
       // 16-bit pictures give netpbm's levels, not the library's (see
       // BmpNetpbm.SixteenBitPicturesGiveNetpbmsLevelsAndColours): as repeat
       // pictures, the colours of the 24-bit file of netpbm's reading.
       {"565.bmp", "", "565-24.bmp", "bmptopnm 565.bmp | ppmtobmp -bpp 24 > 565-24.bmp", false},
       {"555.bmp", "", "555-24.bmp", "bmptopnm 555.bmp | ppmtobmp -bpp 24 > 555-24.bmp", false},
       {"plain16.bmp", "", "plain16-24.bmp", "bmptopnm plain16.bmp | ppmtobmp -bpp 24 > plain16-24.bmp",
        false},
       {"netpbm-8.bmp", "ppmtobmp -bpp 8 q.ppm > netpbm-8.bmp", "", ""},
       {"os2-8.bmp", "ppmtobmp -os2 -bpp 8 q.ppm > os2-8.bmp", "", ""},
       // ImageMagick stores 8-bit BMP files run-length unless told otherwise.
       {"bmp3-8.bmp", "convert c.ppm -type palette BMP3:bmp3-8.bmp", "", ""},
       {"v5-8.bmp", "convert q.ppm -type palette -compress none BMP:v5-8.bmp", "v5-8-twin.bmp",
        "convert q.ppm -type palette -compress none BMP3:v5-8-twin.bmp"},
       {"rle8.bmp", "convert q.ppm -type palette -compress RLE BMP3:rle8.bmp", "v5-8-twin.bmp", ""},
       {"v5-rle8.bmp", "convert q.ppm -type palette -compress RLE BMP:v5-rle8.bmp", "v5-8-twin.bmp", ""},
       {"netpbm-4.bmp", "ppmtobmp -bpp 4 q16.ppm > netpbm-4.bmp", "", ""},
       {"rle4.bmp", "", "", ""},
       {"netpbm-1.bmp", "ppmtobmp -bpp 1 q2.ppm > netpbm-1.bmp", "", ""},
       {"grey-palette.bmp", "convert g.pgm -type palette BMP3:grey-palette.bmp", "", "", false},
   });
}

// ---- the plain reader against the library's ----

namespace {

// A plain BMP made here: an info header of `header` bytes, 8 or 24-bit rows
// of noise (their padding too) stored bottom-up or top-down, a colour table
// of `entries` entries of noise and `extra` bytes more before the pixel
// data, and biClrUsed `used`.
struct PlainFile {
   uint32_t header = 40;
   int w = 1, h = 1, bits = 8;
   bool topDown = false;
   int entries = 0, extra = 0;
   uint32_t used = 0;
};

std::vector<uint8_t> plain_file(const PlainFile &p, std::mt19937 &noise)
{
   const size_t row = (static_cast<size_t>(p.w) * p.bits + 31) / 32 * 4;
   const size_t offset = 14 + p.header + 4 * static_cast<size_t>(p.entries) + p.extra;
   std::vector<uint8_t> f(offset + row * p.h);
   for (uint8_t &b : f)
      b = static_cast<uint8_t>(noise());
   std::fill(f.begin(), f.begin() + 14 + p.header, 0);
   f[0] = 'B';
   f[1] = 'M';
   put_le32(&f[2], static_cast<uint32_t>(f.size()));
   put_le32(&f[10], static_cast<uint32_t>(offset));
   put_le32(&f[14], p.header);
   put_le32(&f[18], static_cast<uint32_t>(p.w));
   put_le32(&f[22], static_cast<uint32_t>(p.topDown ? -p.h : p.h));
   put_le16(&f[26], 1);
   put_le16(&f[28], static_cast<uint16_t>(p.bits));
   put_le32(&f[34], static_cast<uint32_t>(row * p.h));
   put_le32(&f[38], 2835);
   put_le32(&f[42], 2835);
   put_le32(&f[46], p.used);
   if (p.header >= 108)
      put_le32(&f[70], 0x73524742);  // "sRGB"
   return f;
}

// The library's own load_bitmap of the file, or of the file as the BMP
// room rewrites it for the library where it is not read as it is.
BITMAP *library_load(const TempDir &dir, std::vector<uint8_t> file, bool ownDepth, RGB *palette)
{
   Reason reason = Reason::None;
   if (!bmp_kept_as_is(file, ownDepth) && !rewrite_modern_bmp(file, &reason, ownDepth))
      return nullptr;
   write_bytes(dir.file("library.bmp"), file);
   return load_bitmap(dir.file("library.bmp").c_str(), palette);
}

// Each file read by the plain reader, through memory and through the
// descriptor as the decoder reads it, and by load_bitmap, at its own colour
// depth and brought down to 8 bits: the same picture and palette.
void expect_as_the_library_reads(const TempDir &dir, const std::vector<PlainFile> &files, std::mt19937 &noise)
{
   const int conversions[] = {COLORCONV_NONE, get_color_conversion()};
   for (const PlainFile &p : files) {
      const std::vector<uint8_t> file = plain_file(p, noise);
      const std::string label = std::to_string(p.header) + "-byte header, " + std::to_string(p.bits) + " bits, " +
                                std::to_string(p.w) + " x " + std::to_string(p.h) +
                                (p.topDown ? " top-down" : "") + ", " + std::to_string(p.entries) +
                                " entries and " + std::to_string(p.extra) + " bytes, biClrUsed " +
                                std::to_string(p.used);
      write_bytes(dir.file("plain.bmp"), file);
      const int fd = open(dir.file("plain.bmp").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      for (const int conversion : conversions) {
         const int kept = get_color_conversion();
         set_color_conversion(conversion);
         PALETTE ours, library;
         plain_bmp_check::start_palette(ours);
         plain_bmp_check::start_palette(library);
         BITMAP *mine = nullptr;
         Reason reason = Reason::None;
         const bool taken = read_plain_bmp(file, ours, nullptr, &mine, &reason);
         BITMAP *theirs = library_load(dir, file, conversion == COLORCONV_NONE, library);
         set_color_conversion(kept);
         EXPECT_TRUE(taken) << label;
         ASSERT_NE(theirs, nullptr) << label;
         EXPECT_EQ(plain_bmp_check::bitmap_difference(mine, theirs), "") << label;
         EXPECT_EQ(plain_bmp_check::palette_difference(ours, library), "") << label;
         EXPECT_EQ(plain_bmp_check::compare(file, fd, conversion).difference, "") << label;
         if (mine)
            destroy_bitmap(mine);
         destroy_bitmap(theirs);
      }
      close(fd);
   }
}

}  // namespace

// Every width remainder mod 4, one row and more, each header, both
// directions, at 8 and 24 bits; several hundred kilobytes of rows, as the
// descriptor is read in pieces; 24-bit pixels under other component shifts.
TEST(BmpPlain, ReadsEachLayoutAsTheLibrary)
{
   TempDir dir;
   std::mt19937 noise(7);
   std::vector<PlainFile> files;
   for (const uint32_t header : {40u, 108u, 124u})
      for (const int bits : {8, 24})
         for (const bool topDown : {false, true}) {
            for (const int w : {1, 2, 3, 4, 5, 6, 7, 8, 13})
               for (const int h : {1, 2, 7})
                  files.push_back({header, w, h, bits, topDown, bits == 8 ? 256 : 0, 0, 0});
            files.push_back({header, 1001, bits == 8 ? 700 : 301, bits, topDown, bits == 8 ? 256 : 0, 0, 0});
         }
   // A 24-bit file's colour table is the palette's until the library
   // replaces it.
   files.push_back({40, 5, 3, 24, false, 16, 0, 16});
   expect_as_the_library_reads(dir, files, noise);

   const int shifts[3] = {_rgb_r_shift_24, _rgb_g_shift_24, _rgb_b_shift_24};
   _rgb_r_shift_24 = 0;
   _rgb_g_shift_24 = 16;
   _rgb_b_shift_24 = 8;
   expect_as_the_library_reads(dir, {{40, 7, 3, 24, false, 0, 0, 0}, {124, 1001, 100, 24, true, 0, 0, 0}}, noise);
   _rgb_r_shift_24 = shifts[0];
   _rgb_g_shift_24 = shifts[1];
   _rgb_b_shift_24 = shifts[2];
}

// Every biClrUsed from 0 to 256 over a table of that many entries and over
// a whole one, with each header; tables of every length up to a few
// entries, their last entry cut short, and tables followed by a gap.
TEST(BmpPlain, TakesTheColourTableAsTheLibrary)
{
   TempDir dir;
   std::mt19937 noise(8);
   std::vector<PlainFile> files;
   for (const uint32_t header : {40u, 124u})
      for (const bool topDown : {false, true})
         for (uint32_t used = 0; used <= 256; used++) {
            files.push_back({header, 3, 2, 8, topDown, used ? static_cast<int>(used) : 256, 0, used});
            files.push_back({header, 3, 2, 8, topDown, 256, 0, used});
         }
   for (const bool topDown : {false, true})
      for (const int entries : {0, 1, 2, 3, 255, 256, 257})
         for (const int extra : {0, 1, 2, 3, 1000})
            files.push_back({40, 4, 3, 8, topDown, entries, extra, 0});
   expect_as_the_library_reads(dir, files, noise);
}

// Whatever is not plain is left to the library's reader, the palette
// untouched.
TEST(BmpPlain, LeavesEveryOtherFile)
{
   std::mt19937 noise(9);
   const std::vector<uint8_t> good = plain_file({40, 5, 3, 8, false, 256, 0, 0}, noise);
   auto with = [&](size_t at, uint32_t v, int bytes = 4) {
      std::vector<uint8_t> f = good;
      for (int k = 0; k < bytes; k++)
         f[at + k] = static_cast<uint8_t>(v >> (8 * k));
      return f;
   };
   const struct {
      const char *name;
      std::vector<uint8_t> file;
   } cases[] = {
      {"OS/2 header", with(14, 12)},
      {"52-byte header", with(14, 52)},
      {"64-byte header", with(14, 64)},
      {"two planes", with(26, 2, 2)},
      {"4 bits", with(28, 4, 2)},
      {"16 bits", with(28, 16, 2)},
      {"32 bits", with(28, 32, 2)},
      {"run-length", with(30, 1)},
      {"bitfields", with(30, 3)},
      {"no width", with(18, 0)},
      {"negative width", with(18, 0xFFFFFFFB)},
      {"16385 wide", with(18, 16385)},
      {"no height", with(22, 0)},
      {"16385 high", with(22, 16385)},
      {"16385 high, top-down", with(22, static_cast<uint32_t>(-16385))},
      {"pixels inside the header", with(10, 53)},
      {"pixels past the end", with(10, static_cast<uint32_t>(good.size()))},
      {"pixels 2 GiB on", with(10, 0x80000000u)},
      {"a row short", std::vector<uint8_t>(good.begin(), good.end() - 8)},
      {"a byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"no signature", with(0, 'M' | 'B' << 8, 2)},
      {"the header alone", std::vector<uint8_t>(good.begin(), good.begin() + 54)},
      {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
   };
   for (const auto &c : cases) {
      PALETTE palette, start;
      plain_bmp_check::start_palette(palette);
      plain_bmp_check::start_palette(start);
      BITMAP *picture = nullptr;
      Reason reason = Reason::None;
      EXPECT_FALSE(read_plain_bmp(c.file, palette, nullptr, &picture, &reason)) << c.name;
      EXPECT_EQ(picture, nullptr) << c.name;
      EXPECT_EQ(plain_bmp_check::palette_difference(palette, start), "") << c.name;
   }
}
