// What the decoder makes of a depth picture, on real files made by netpbm
// and ImageMagick at test time: grey and true-colour files give their grey
// levels, paletted files their indices, and paletted files whose palette is
// all grey the grey levels of their entries.
#include <allegro.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pictures/decoder.h"
#include "pictures/formats.h"
#include "pictures/grey_levels.h"
#include "tests/load_checked.h"
#include "tests/netpbm.h"
#include "tests/test_files.h"

namespace {

// Whether the format's rule takes the file for grey levels.
bool holds_grey_levels(const std::vector<uint8_t> &bytes, const std::string &ext)
{
   const PictureFormat *format = find_format(ext);
   return format->holdsGreyLevels && format->holdsGreyLevels(bytes.data(), bytes.size());
}


const int W = 13;  // odd, so BMP rows carry padding
const int H = 7;

struct Rgb {
   int r, g, b;
};

void write_file(const std::string &path, const std::string &header, const std::vector<uint8_t> &body)
{
   std::ofstream out(path, std::ios::binary);
   out << header;
   out.write(reinterpret_cast<const char *>(body.data()), static_cast<std::streamsize>(body.size()));
}

std::string pnm_header(const char *magic, int maxval)
{
   return std::string(magic) + "\n" + std::to_string(W) + " " + std::to_string(H) + "\n" +
          std::to_string(maxval) + "\n";
}

std::string pam_header(int depth, const char *tupleType)
{
   return "P7\nWIDTH " + std::to_string(W) + "\nHEIGHT " + std::to_string(H) + "\nDEPTH " + std::to_string(depth) +
          "\nMAXVAL 255\nTUPLTYPE " + tupleType + "\nENDHDR\n";
}

std::vector<uint8_t> grey_picture()
{
   std::vector<uint8_t> v(W * H);
   for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
         v[y * W + x] = static_cast<uint8_t>((x * 37 + y * 59 + x * y) % 256);
   v[0] = 0;
   v[W * H - 1] = 255;
   return v;
}

std::vector<Rgb> colour_picture()
{
   std::mt19937 gen(7);
   std::vector<Rgb> v(W * H);
   for (Rgb &c : v)
      c = {static_cast<int>(gen() & 0xFF), static_cast<int>(gen() & 0xFF), static_cast<int>(gen() & 0xFF)};
   v[0] = {0, 0, 0};
   v[1] = {255, 255, 255};
   v[2] = {0, 0, 250};
   v[3] = {17, 91, 0};
   return v;
}

// Twelve colours, for the paletted formats.
std::vector<Rgb> few_colours()
{
   std::vector<Rgb> v(W * H);
   for (int i = 0; i < W * H; i++)
      v[i] = {(i % 12) * 20, 255 - (i % 12) * 16, (i % 12) * 7 + 3};
   return v;
}

std::vector<uint8_t> bytes_of(const std::vector<Rgb> &pixels, const std::vector<uint8_t> *alpha = nullptr)
{
   std::vector<uint8_t> out;
   for (size_t i = 0; i < pixels.size(); i++) {
      out.insert(out.end(), {uint8_t(pixels[i].r), uint8_t(pixels[i].g), uint8_t(pixels[i].b)});
      if (alpha)
         out.push_back((*alpha)[i]);
   }
   return out;
}

std::vector<uint8_t> lumas(const std::vector<Rgb> &pixels)
{
   std::vector<uint8_t> out;
   for (const Rgb &c : pixels)
      out.push_back(luma_601(c.r, c.g, c.b));
   return out;
}

bool have_tools()
{
   return have_commands("pnmtopng pamtopng ppmtobmp pamtotga ppmtopcx ppmtoilbm convert");
}

uint32_t header_size(const std::vector<uint8_t> &bmp)
{
   return bmp.size() < 18 ? 0 : bmp[14] | bmp[15] << 8 | bmp[16] << 16 | uint32_t(bmp[17]) << 24;
}

// The grey levels of the picture netpbm reads from `path`. ImageMagick's own
// rounding to 5 and 6 bits is not simple, so the expected values of its
// 16-bit files come from what netpbm reads of them.
std::vector<uint8_t> lumas_netpbm_reads(const std::string &path)
{
   const RgbPicture picture = read_with_netpbm_tools(path);
   std::vector<uint8_t> out;
   for (size_t i = 0; i + 2 < picture.rgb.size(); i += 3)
      out.push_back(luma_601(picture.rgb[i], picture.rgb[i + 1], picture.rgb[i + 2]));
   return out;
}

// Turns a bottom-up uncompressed BMP into the same picture stored top-down.
std::vector<uint8_t> top_down(const std::vector<uint8_t> &bmp)
{
   auto get = [&](size_t at) { return int32_t(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | uint32_t(bmp[at + 3]) << 24); };
   const int32_t offset = get(10), width = get(18), height = get(22);
   const int bits = bmp[28] | bmp[29] << 8;
   const size_t row = (size_t(width) * bits + 31) / 32 * 4;
   std::vector<uint8_t> out = bmp;
   for (int32_t y = 0; y < height; y++)
      std::copy_n(&bmp[offset + y * row], row, &out[offset + (height - 1 - y) * row]);
   const uint32_t negative = uint32_t(-height);
   for (int k = 0; k < 4; k++)
      out[22 + k] = uint8_t(negative >> (8 * k));
   return out;
}

// An 8-bit bitmap's values, row by row.
std::vector<uint8_t> values_of(BITMAP *b)
{
   std::vector<uint8_t> v;
   for (int y = 0; y < b->h; y++)
      v.insert(v.end(), b->line[y], b->line[y] + b->w);
   return v;
}

// The sources, written once for the suite.
class DepthFiles : public ::testing::Test {
 protected:
   static void SetUpTestSuite()
   {
      temp = new TempDir;
      dir = temp->path;
      write_file(dir + "/grey.pgm", pnm_header("P5", 255), grey_picture());
      std::vector<uint8_t> wide;
      for (uint8_t v : grey_picture())
         wide.insert(wide.end(), {v, v});  // 257 v: the same at any 16 to 8-bit scaling
      write_file(dir + "/grey16.pgm", pnm_header("P5", 65535), wide);
      write_file(dir + "/rgb.ppm", pnm_header("P6", 255), bytes_of(colour_picture()));
      std::vector<uint8_t> alpha(W * H);
      for (int i = 0; i < W * H; i++)
         alpha[i] = uint8_t(i * 41);
      write_file(dir + "/rgba.pam", pam_header(4, "RGB_ALPHA"), bytes_of(colour_picture(), &alpha));
      std::vector<uint8_t> greyAlpha;
      for (int i = 0; i < W * H; i++)
         greyAlpha.insert(greyAlpha.end(), {grey_picture()[i], alpha[i]});
      write_file(dir + "/greya.pam", pam_header(2, "GRAYSCALE_ALPHA"), greyAlpha);
      write_file(dir + "/few.ppm", pnm_header("P6", 255), bytes_of(few_colours()));
   }

   static void TearDownTestSuite()
   {
      delete temp;
      temp = nullptr;
   }

   void SetUp() override
   {
      if (!have_tools())
         GTEST_SKIP() << "netpbm or ImageMagick is missing";
   }

   // Runs `command` with IN and OUT replaced by paths in the directory.
   static std::string make(const std::string &command, const std::string &in, const std::string &out)
   {
      std::string c = command;
      c.replace(c.find("IN"), 2, "'" + dir + "/" + in + "'");
      c.replace(c.find("OUT"), 3, "'" + dir + "/" + out + "'");
      EXPECT_EQ(std::system((c + " 2>/dev/null").c_str()), 0) << c;
      return dir + "/" + out;
   }

   // Reads a file as a run reads its depth picture, through the program's
   // entry, into a palette that starts at zero as a run's does.
   static BITMAP *load(const std::string &path, RGB *pal, std::string *reason)
   {
      memset(pal, 0, sizeof(PALETTE));
      return load_checked(path, PictureRole::Depth, pal, reason);
   }

   static TempDir *temp;
   static std::string dir;
};

TempDir *DepthFiles::temp = nullptr;
std::string DepthFiles::dir;

}  // namespace

TEST_F(DepthFiles, GreyAndTrueColourFilesGiveTheirGreyLevels)
{
   struct Case {
      const char *name;
      const char *source;
      const char *command;
      const char *out;
      bool grey;          // holds_grey_levels
      uint32_t bmpHeader; // the info header size the tool writes, for BMP
      bool flip;          // stored top-down before reading
      bool sixteen = false;  // 16 bits a pixel: the levels netpbm reads
   };
   const Case cases[] = {
      {"grey PNG", "grey.pgm", "pnmtopng IN > OUT", "g8.png", true, 0, false},
      {"16-bit grey PNG", "grey16.pgm", "pnmtopng IN > OUT", "g16.png", true, 0, false},
      {"grey+alpha PNG", "greya.pam", "pamtopng IN > OUT", "ga.png", true, 0, false},
      {"RGB PNG", "rgb.ppm", "pamtopng IN > OUT", "rgb.png", false, 0, false},
      {"RGBA PNG", "rgba.pam", "pamtopng IN > OUT", "rgba.png", false, 0, false},
      {"24-bit BMP", "rgb.ppm", "ppmtobmp -bpp 24 IN > OUT", "rgb.bmp", false, 40, false},
      {"top-down 24-bit BMP", "rgb.ppm", "ppmtobmp -bpp 24 IN > OUT", "rgbtd.bmp", false, 40, true},
      {"V5 BMP", "rgb.ppm", "convert IN BMP:OUT", "v5.bmp", false, 124, false},
      {"top-down V5 BMP", "rgb.ppm", "convert IN BMP:OUT", "v5td.bmp", false, 124, true},
      {"V4 BMP of a grey picture", "grey.pgm", "convert IN BMP:OUT", "v4.bmp", false, 108, false},
      {"V5 BMP 5-6-5", "rgb.ppm", "convert IN -define bmp:subtype=RGB565 BMP:OUT", "565.bmp", false, 124,
       false, true},
      {"top-down V5 BMP 5-6-5", "rgb.ppm", "convert IN -define bmp:subtype=RGB565 BMP:OUT", "565td.bmp",
       false, 124, true, true},
      {"V5 BMP 5-5-5", "rgb.ppm", "convert IN -define bmp:subtype=RGB555 BMP:OUT", "555.bmp", false, 124,
       false, true},
      {"TGA 24", "rgb.ppm", "pamtotga -rgb -norle IN > OUT", "rgb.tga", false, 0, false},
      {"TGA 24 run-length", "rgb.ppm", "pamtotga -rgb IN > OUT", "rgbrle.tga", false, 0, false},
      {"grey TGA", "grey.pgm", "pamtotga -mono -norle IN > OUT", "grey.tga", true, 0, false},
      {"grey TGA run-length", "grey.pgm", "pamtotga -mono IN > OUT", "greyrle.tga", true, 0, false},
      {"PCX 24", "rgb.ppm", "ppmtopcx -24bit IN > OUT", "rgb.pcx", false, 0, false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = make(c.command, c.source, c.out);
      std::vector<uint8_t> bytes = read_bytes(path);
      if (c.bmpHeader) {
         ASSERT_EQ(header_size(bytes), c.bmpHeader);
      }
      const std::string source = c.source;
      std::vector<uint8_t> want;
      if (c.sixteen)
         want = lumas_netpbm_reads(path);
      else if (source == "rgb.ppm" || source == "rgba.pam")
         want = lumas(colour_picture());
      else
         want = grey_picture();
      std::string read = path;
      if (c.flip) {
         bytes = top_down(bytes);
         read = path.substr(0, path.size() - 4) + "-flipped.bmp";
         write_file(read, "", bytes);
      }
      const std::string ext = path.substr(path.rfind('.') + 1);
      EXPECT_EQ(holds_grey_levels(bytes, ext), c.grey);

      PALETTE pal;
      std::string reason;
      BITMAP *b = load(read, pal, &reason);
      ASSERT_NE(b, nullptr) << reason;
      EXPECT_EQ(values_of(b), want);
      EXPECT_EQ(memcmp(pal, default_palette, sizeof pal), 0) << "not the default palette";
      destroy_bitmap(b);
   }
}

TEST_F(DepthFiles, PalettedFilesKeepTheirIndices)
{
   struct Case {
      const char *name;
      const char *command;
      const char *out;
   };
   const Case cases[] = {
      {"BMP 4-bit", "ppmtobmp IN > OUT", "p4.bmp"},
      {"BMP 8-bit", "ppmtobmp -bpp 8 IN > OUT", "p8.bmp"},
      {"V5 BMP 4-bit", "convert IN -type palette BMP:OUT", "v5p4.bmp"},
      {"V5 BMP run-length 8-bit", "convert IN -type palette -compress RLE BMP:OUT", "v5rle.bmp"},
      {"BMP run-length 8-bit", "convert IN -type palette -compress RLE BMP3:OUT", "rle.bmp"},
      {"PCX 8", "ppmtopcx -8bit IN > OUT", "p8.pcx"},
      {"TGA colour-mapped", "pamtotga -cmap IN > OUT", "cmap.tga"},
      {"indexed PNG", "pnmtopng IN > OUT", "p.png"},
      {"LBM", "ppmtoilbm -maxplanes 8 -fixplanes 8 IN > OUT", "p.lbm"},
   };
   const std::vector<Rgb> colours = few_colours();
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = make(c.command, "few.ppm", c.out);
      const std::vector<uint8_t> bytes = read_bytes(path);
      const std::string ext = path.substr(path.rfind('.') + 1);
      EXPECT_FALSE(holds_grey_levels(bytes, ext));
      PALETTE pal;
      std::string reason;
      BITMAP *b = load(path, pal, &reason);
      ASSERT_NE(b, nullptr) << reason;
      const std::vector<uint8_t> values = values_of(b);
      for (int i = 0; i < W * H; i++) {
         const RGB &e = pal[values[i]];
         ASSERT_EQ(e.r * 1000000 + e.g * 1000 + e.b,
                   (colours[i].r >> 2) * 1000000 + (colours[i].g >> 2) * 1000 + (colours[i].b >> 2))
            << "pixel " << i << " index " << int(values[i]);
      }
      destroy_bitmap(b);
   }
}


// An 8-bit BMP whose 256 palette entries are each their own grey level, w x
// h, its indices a pattern; `shifted` makes entry 200 the level 201.
std::vector<uint8_t> ramp_bmp(int w, int h, bool shifted, std::vector<uint8_t> *indices)
{
   const uint32_t row = (static_cast<uint32_t>(w) + 3) / 4 * 4;
   std::vector<uint8_t> b = {'B', 'M'};
   const uint32_t offset = 14 + 40 + 256 * 4;
   const auto le32 = [&b](uint32_t v) {
      for (int k = 0; k < 4; k++)
         b.push_back(uint8_t(v >> (8 * k)));
   };
   le32(offset + row * static_cast<uint32_t>(h));
   le32(0);
   le32(offset);
   le32(40);
   le32(static_cast<uint32_t>(w));
   le32(static_cast<uint32_t>(h));
   le32(1 | 8 << 16);  // one plane, 8 bits
   for (int k = 0; k < 6; k++)
      le32(0);  // no compression, sizes and counts left to their defaults
   for (int i = 0; i < 256; i++) {
      const uint8_t level = uint8_t(shifted && i == 200 ? 201 : i);
      b.insert(b.end(), {level, level, level, 0});
   }
   indices->assign(static_cast<size_t>(w) * h, 0);
   for (int y = h - 1; y >= 0; y--) {  // bottom-up
      for (int x = 0; x < w; x++)
         b.push_back((*indices)[static_cast<size_t>(y) * w + x] = uint8_t((x * 7 + y * 31 + 200) % 256));
      b.resize(b.size() + (row - w), 0);
   }
   return b;
}

// Where every entry is its own level the indices are the values; one entry
// off makes every pixel of it take the entry's level. Bottom-up and
// top-down, rows with and without padding.
TEST_F(DepthFiles, AGreyRampPaletteGivesTheIndicesAsTheyAre)
{
   for (const bool shifted : {false, true})
      for (const bool topDown : {false, true})
         for (const int w : {5, 8, 64}) {
            SCOPED_TRACE(std::string(shifted ? "entry 200 off, " : "") + (topDown ? "top-down, " : "") +
                         std::to_string(w) + " wide");
            std::vector<uint8_t> indices;
            std::vector<uint8_t> bytes = ramp_bmp(w, 11, shifted, &indices);
            if (topDown)
               bytes = top_down(bytes);
            const std::string path = dir + "/ramp.bmp";
            write_file(path, "", bytes);
            PALETTE pal;
            std::string reason;
            BITMAP *b = load(path, pal, &reason);
            ASSERT_NE(b, nullptr) << reason;
            std::vector<uint8_t> want = indices;
            if (shifted)
               std::replace(want.begin(), want.end(), uint8_t(200), uint8_t(201));
            EXPECT_EQ(values_of(b), want);
            destroy_bitmap(b);
         }
}
