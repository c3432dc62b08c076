// Pictures written by ImageMagick, netpbm and libpng (through pnmtopng) in
// every format and colour type the program reads, with colours enough and
// large enough to take the library's longer paths, loaded through
// load_picture as a run loads them (the depth picture, then the repeat
// picture into the same palette), each compared pixel for pixel and entry
// for entry with what the library gives when tests/tools/reference_load
// loads the same file directly, unconfined.
#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/load_checked.h"
#include "tests/test_files.h"
#include "tests/bytes.h"

namespace {

// What one load gives: the 8-bit values and the palette after it.
struct Loaded {
   int w = 0;
   int h = 0;
   std::vector<uint8_t> values;
   RGB palette[256] = {};
};

// The library's own results for a run's two pictures, from reference_load.
std::vector<Loaded> reference(const std::string &depth, const std::string &repeat)
{
   std::vector<Loaded> out;
   const std::string command =
       std::string(REFERENCE_LOAD) + " '" + depth + "'" + (repeat.empty() ? "" : " '" + repeat + "'");
   FILE *p = popen(command.c_str(), "r");
   if (!p) {
      ADD_FAILURE() << "cannot run " << command;
      return out;
   }
   for (;;) {
      Loaded l;
      if (fscanf(p, "%d %d", &l.w, &l.h) != 2 || fgetc(p) != '\n')
         break;
      l.values.resize(static_cast<size_t>(l.w) * l.h);
      uint8_t entries[768];
      if (fread(l.values.data(), 1, l.values.size(), p) != l.values.size() ||
          fread(entries, 1, sizeof entries, p) != sizeof entries)
         break;
      for (int i = 0; i < 256; i++)
         l.palette[i] = RGB{entries[3 * i], entries[3 * i + 1], entries[3 * i + 2], 0};
      out.push_back(l);
   }
   const int status = pclose(p);
   EXPECT_EQ(status, 0) << command;
   EXPECT_EQ(out.size(), repeat.empty() ? 1u : 2u) << command;
   return out;
}

// Loads through the program's entry into `palette`, as a run does.
Loaded load_as_run(const std::string &path, PictureRole role, RGB *palette)
{
   Loaded l;
   std::string reason;
   BITMAP *b = load_checked(path, role, palette, &reason);
   if (!b) {
      ADD_FAILURE() << path << ": " << reason;
      return l;
   }
   l.w = b->w;
   l.h = b->h;
   for (int y = 0; y < b->h; y++)
      l.values.insert(l.values.end(), b->line[y], b->line[y] + b->w);
   destroy_bitmap(b);
   memcpy(l.palette, palette, sizeof l.palette);
   return l;
}

void expect_same(const Loaded &got, const Loaded &want, const std::string &label)
{
   if (got.values.empty())
      return;  // refused, and reported
   ASSERT_EQ(got.w, want.w) << label;
   ASSERT_EQ(got.h, want.h) << label;
   int wrong = 0;
   for (size_t i = 0; i < want.values.size(); i++)
      if (got.values[i] != want.values[i] && wrong++ < 5)
         ADD_FAILURE() << label << ": pixel (" << i % want.w << ", " << i / want.w << ") is "
                       << int(got.values[i]) << ", the library gives " << int(want.values[i]);
   EXPECT_EQ(wrong, 0) << label << ": pixels differ";
   for (int i = 0; i < 256; i++) {
      const RGB &a = got.palette[i], &b = want.palette[i];
      if (a.r != b.r || a.g != b.g || a.b != b.b) {
         ADD_FAILURE() << label << ": palette entry " << i << " is " << int(a.r) << "," << int(a.g)
                       << "," << int(a.b) << ", the library gives " << int(b.r) << "," << int(b.g)
                       << "," << int(b.b);
         break;
      }
   }
}

bool has_colour_entry(const RGB *palette)
{
   for (int i = 0; i < 256; i++)
      if (palette[i].r != palette[i].g || palette[i].g != palette[i].b)
         return true;
   return false;
}

bool is_default_palette(const RGB *palette)
{
   for (int i = 0; i < 256; i++)
      if (palette[i].r != default_palette[i].r || palette[i].g != default_palette[i].g ||
          palette[i].b != default_palette[i].b)
         return false;
   return true;
}

// ---- sources, made here ----

std::string pnm(const char *magic, int w, int h, int channels, int (*f)(int x, int y, int c))
{
   std::string s = std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         for (int c = 0; c < channels; c++)
            s += static_cast<char>(f(x, y, c));
   return s;
}

void write_text(const std::string &path, const std::string &text)
{
   write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A colour for every pixel of an 80 x 120 picture (9600 of them): the
// library's palette generation then sorts far more than a few colours.
int colours(int x, int y, int c)
{
   return c == 0 ? x * 255 / 79 % 256 : c == 1 ? y * 255 / 119 % 256 : (x * y + 3 * x) % 256;
}

int big_colours(int x, int y, int c)
{
   return c == 0 ? x * 255 / 639 : c == 1 ? y * 255 / 479 : (x * y + 3 * x) % 256;
}

// 252 colours in blocks, for the paletted formats.
int few(int x, int y, int c)
{
   return c == 0 ? x * 6 / 80 * 51 : c == 1 ? y * 7 / 120 * 42 : (x / 5 + y / 9) % 6 * 51;
}

int big_few(int x, int y, int c)
{
   return few(x / 8, y / 4, c);
}

// 16 colours, and 2.
int sixteen(int x, int y, int c)
{
   return c == 0 ? x * 4 / 80 * 85 : c == 1 ? (y / 30 % 2) * 200 + 20 : (x / 10 + y / 15) % 2 * 230;
}

int two(int x, int y, int c)
{
   const bool on = (x / 7 + y / 5) % 2;
   return c == 0 ? (on ? 200 : 20) : c == 1 ? (on ? 30 : 90) : (on ? 60 : 180);
}

int grey(int x, int y, int)
{
   return (x * 3 + y * 2 + x * y / 40) % 256;
}

int alpha(int x, int y, int)
{
   return (x * 7 + y) % 256;
}

int one_bit(int x, int y, int)
{
   return (x / 3 + y / 4) % 2;
}

int four_bits(int x, int y, int)
{
   return (x / 5 + y / 8) % 16;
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

// A 15-bit TGA as the library writes one.
void write_library_tga15(const std::string &path)
{
   BITMAP *b = create_bitmap_ex(15, 80, 120);
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++)
         putpixel(b, x, y, makecol15(colours(x, y, 0), colours(x, y, 1), colours(x, y, 2)));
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

struct Case {
   const char *file;
   const char *make;   // shell command in the directory; "" when made in code
   const char *twin;   // the same picture as a file the library reads correctly
   std::string makeTwin;
   bool depth = true;  // read as a depth picture too
};

class LibraryReference : public ::testing::Test {
 protected:
   static void SetUpTestSuite()
   {
      if (!have_commands("convert pnmtopng ppmtobmp ppmtopcx pamtotga ppmtoilbm pamdepth"))
         return;
      dir = new TempDir;
      write_text(dir->file("c.ppm"), pnm("P6", 80, 120, 3, colours));
      write_text(dir->file("big.ppm"), pnm("P6", 640, 480, 3, big_colours));
      write_text(dir->file("q.ppm"), pnm("P6", 80, 120, 3, few));
      write_text(dir->file("bigq.ppm"), pnm("P6", 640, 480, 3, big_few));
      write_text(dir->file("q16.ppm"), pnm("P6", 80, 120, 3, sixteen));
      write_text(dir->file("q2.ppm"), pnm("P6", 80, 120, 3, two));
      write_text(dir->file("g.pgm"), pnm("P5", 80, 120, 1, grey));
      write_text(dir->file("a.pgm"), pnm("P5", 80, 120, 1, alpha));
      std::string g1 = pnm("P5", 80, 120, 1, one_bit), g4 = pnm("P5", 80, 120, 1, four_bits);
      g1.replace(g1.find("\n255\n"), 5, "\n1\n");
      g4.replace(g4.find("\n255\n"), 5, "\n15\n");
      write_text(dir->file("g1.pgm"), g1);
      write_text(dir->file("g4.pgm"), g4);
      // A paletted depth picture for the files read only as repeat pictures.
      run("ppmtobmp -bpp 8 q.ppm > start.bmp");
      run("pamdepth 65535 g.pgm > g16.pgm && pamdepth 65535 c.ppm > c16.ppm");
      run("convert c.ppm a.pgm -alpha off -compose CopyOpacity -composite PAM:ca.pam");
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

   static void run(const std::string &command)
   {
      ASSERT_EQ(std::system(("cd '" + dir->path + "' && " + command + " 2>/dev/null").c_str()), 0)
          << command;
   }

   // Each file as a run reads it: as the depth picture (or after the
   // paletted start.bmp) and then as the repeat picture.
   static void check(const std::vector<Case> &cases)
   {
      for (const Case &c : cases) {
         SCOPED_TRACE(c.file);
         if (*c.make)
            run(c.make);
         if (!c.makeTwin.empty())
            run(c.makeTwin);
         const std::string file = dir->file(c.file);
         const std::string twin = *c.twin ? dir->file(c.twin) : file;
         const std::string depth = c.depth ? file : dir->file("start.bmp");
         const std::vector<Loaded> want = reference(c.depth ? twin : depth, twin);
         if (want.size() != 2)
            continue;
         if (!is_default_palette(want[0].palette)) {
            // A depth picture whose palette is all grey is read differently.
            ASSERT_TRUE(has_colour_entry(want[0].palette)) << "the fixture's palette is grey";
         }

         PALETTE palette = {};
         expect_same(load_as_run(depth, PictureRole::Depth, palette), want[0],
                     std::string(c.file) + " (depth)");
         expect_same(load_as_run(file, PictureRole::Repeat, palette), want[1],
                     std::string(c.file) + " (repeat)");
      }
   }

   static TempDir *dir;
};

TempDir *LibraryReference::dir = nullptr;

}  // namespace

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
       // 16-bit pictures give netpbm's levels, not the library's
       // (tests/bmp_tga_test.cpp): as repeat pictures, the colours of the
       // 24-bit file of netpbm's reading.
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

TEST_F(LibraryReference, Pcx)
{
   check({
       {"im-24.pcx", "convert c.ppm PCX:im-24.pcx", "", ""},
       {"netpbm-24.pcx", "ppmtopcx -24bit c.ppm > netpbm-24.pcx", "", ""},
       {"big-24.pcx", "ppmtopcx -24bit big.ppm > big-24.pcx", "", ""},
       {"im-8.pcx", "convert q.ppm -type palette PCX:im-8.pcx", "", ""},
       {"netpbm-8.pcx", "ppmtopcx -8bit q.ppm > netpbm-8.pcx", "", ""},
       {"im-grey.pcx", "convert g.pgm PCX:im-grey.pcx", "", ""},  // stored as 24 bits
       {"netpbm-grey.pcx", "ppmtopcx -8bit g.pgm > netpbm-grey.pcx", "", "", false},
   });
}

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

TEST_F(LibraryReference, Lbm)
{
   check({
       {"ilbm-8.lbm", "ppmtoilbm -maxplanes 8 -fixplanes 8 q.ppm > ilbm-8.lbm", "", ""},
       {"ilbm-8-raw.lbm", "ppmtoilbm -maxplanes 8 -fixplanes 8 -nocompress q.ppm > ilbm-8-raw.lbm", "", ""},
       {"big-ilbm-8.lbm", "ppmtoilbm -maxplanes 8 bigq.ppm > big-ilbm-8.lbm", "", ""},
       {"ilbm-4.lbm", "ppmtoilbm q16.ppm > ilbm-4.lbm", "", ""},
       {"ilbm-1.lbm", "ppmtoilbm q2.ppm > ilbm-1.lbm", "", ""},
       {"ilbm-grey.lbm", "ppmtoilbm -maxplanes 8 g.pgm > ilbm-grey.lbm", "", "", false},
   });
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
      const Loaded got = load_as_run(dir->file(name), PictureRole::Depth, palette);
      ASSERT_EQ(got.values.size(), 80u * 120u);
      int wrong = 0;
      for (int y = 0; y < 120; y++)
         for (int x = 0; x < 80; x++)
            if (got.values[y * 80 + x] != grey(x, y, 0) && wrong++ < 5)
               ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(got.values[y * 80 + x])
                             << ", the file holds " << grey(x, y, 0);
      EXPECT_EQ(wrong, 0);
      EXPECT_TRUE(is_default_palette(got.palette));
   }
}
