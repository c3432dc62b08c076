// Depth values: the luma rule, grey levels from every colour depth, real
// files made by netpbm and ImageMagick at test time, the BMP rewriting on
// good, unusual and hostile headers, and the invert / depth scaling.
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
#include "pictures/formats/bmp.h"
#include "pictures/formats.h"
#include "pictures/formats.h"
#include "pictures/grey_levels.h"
#include "pictures/memory_source.h"
#include "pictures/formats/png.h"
#include "stereo/viewing.h"
#include "tests/load_checked.h"
#include "tests/netpbm.h"
#include "pictures/formats/kit.h"
#include "tests/test_files.h"

namespace {

// Whether the format's rule takes the file for grey levels.
bool holds_grey_levels(const std::vector<uint8_t> &bytes, const std::string &ext)
{
   // The result of the lookup is used at once, so ext must be one that find_format knows. A format
   // with no holdsGreyLevels rule gives false, because the && stops before the call.
   const PictureFormat *format = find_format(ext);
   return format->holdsGreyLevels && format->holdsGreyLevels(bytes.data(), bytes.size());
}

// The library's BMP reader on a file in memory, ending early or not.
BITMAP *bmp_from_memory(const std::vector<uint8_t> &file, RGB *pal)
{
   // The early-end flag only fills the parameter and is dropped here; callers judge the result by
   // the bitmap. They pass a null pal when the colours don't matter to them.
   bool endedEarly = false;
   return load_from_memory(file, load_bmp_pf, pal, 0, &endedEarly);
}

}  // namespace

// ---- luma ----

TEST(Luma, RoundsHalvesUpExactly)
{
   struct Case {
      int r, g, b, want;
   };
   // The expected values follow 0.299 r + 0.587 g + 0.114 b, rounded to nearest with halves going
   // up. For 17, 91, 0 that is 5.083 + 53.417 = 58.5, so 59; a sum in floating point can land just
   // below the half and give 58.
   const Case cases[] = {
      {0, 0, 0, 0},      {255, 255, 255, 255}, {255, 0, 0, 76},  {0, 255, 0, 150}, {0, 0, 255, 29},
      {0, 0, 250, 29},   // 28.5
      {17, 91, 0, 59},   // 58.5, which doubles make 58.4999...
      {30, 190, 0, 121}, // 120.5, likewise
      {0, 1, 8, 1},      // 1.499
      {0, 23, 0, 14},    // 13.501
   };
   for (const Case &c : cases)
      EXPECT_EQ(luma_601(c.r, c.g, c.b), c.want) << c.r << "," << c.g << "," << c.b;
   // The three weights add up to 1, so a grey pixel must map to its own value. The file tests
   // further down lean on this when a grey picture is stored as colour.
   for (int v = 0; v < 256; v++)
      ASSERT_EQ(luma_601(v, v, v), v);
}

// ---- grey levels of in-memory bitmaps ----

TEST(GreyLevels, EveryColourDepthRowByRow)
{
   struct Case {
      int depth;
      int rgb[3][3];  // three pixels of the top row, as 8-bit components
      int want[3];
   };
   // The bottom row is always black, white, then pixel value 1 / a dark grey.
   const Case cases[] = {
      // 5-bit components widen as netpbm widens them, c * 255 / 31 rounded
      // down: 31 -> 255, 16 -> 131 (the library's 132), 1 -> 8.
      {15, {{255, 255, 255}, {0, 255, 0}, {132, 132, 132}}, {255, 150, 131}},
      // 6-bit green likewise: 63 -> 255, 33 -> 133 (the library's 134).
      {16, {{255, 255, 255}, {0, 255, 0}, {132, 132, 132}}, {255, 150, 132}},
      {24, {{30, 190, 0}, {255, 0, 0}, {0, 0, 255}}, {121, 76, 29}},
      {32, {{30, 190, 0}, {10, 20, 30}, {0, 0, 250}}, {121, 18, 29}},
   };
   // The 132 wanted at 16 bits comes from unequal widening: red and blue keep 132 >> 3 = 16, which
   // widens to 131, while green keeps 132 >> 2 = 33, which widens to 133. The luma of 131, 133,
   // 131 is 132.17, so 132; at 15 bits green is 131 too and the answer is 131.
   for (const Case &c : cases) {
      BITMAP *b = create_bitmap_ex(c.depth, 3, 2);
      for (int x = 0; x < 3; x++) {
         // The middle pixel is fully transparent at 32 bits and its neighbours are opaque. Its
         // wanted level is still the plain luma, 18 for 10, 20, 30, so alpha must play no part.
         const int alpha = x == 1 ? 0 : 255;
         putpixel(b, x, 0, c.depth == 32 ? makeacol32(c.rgb[x][0], c.rgb[x][1], c.rgb[x][2], alpha)
                                         : makecol_depth(c.depth, c.rgb[x][0], c.rgb[x][1], c.rgb[x][2]));
      }
      putpixel(b, 0, 1, makecol_depth(c.depth, 0, 0, 0));
      putpixel(b, 1, 1, makecol_depth(c.depth, 255, 255, 255));
      // The dark grey survives the narrow depths: 8 >> 3 = 1 widens to 1 * 255 / 31 = 8, and the
      // 6-bit green 8 >> 2 = 2 widens to 2 * 255 / 63 = 8.
      putpixel(b, 2, 1, makecol_depth(c.depth, 8, 8, 8));
      const std::vector<uint8_t> want = {uint8_t(c.want[0]), uint8_t(c.want[1]), uint8_t(c.want[2]), 0, 255, 8};
      std::vector<uint8_t> got;
      EXPECT_TRUE(grey_levels(b, &got));
      EXPECT_EQ(got, want) << "depth " << c.depth;
      destroy_bitmap(b);
   }

   // At 8 bits the pixel values are themselves the levels. No palette is passed in, so 200 has to
   // come out as 200 and not as the brightness of some colour 200.
   BITMAP *indexed = create_bitmap_ex(8, 2, 2);
   putpixel(indexed, 0, 0, 200);
   putpixel(indexed, 1, 0, 3);
   putpixel(indexed, 0, 1, 0);
   putpixel(indexed, 1, 1, 255);
   std::vector<uint8_t> got;
   EXPECT_TRUE(grey_levels(indexed, &got));
   EXPECT_EQ(got, (std::vector<uint8_t>{200, 3, 0, 255}));
   destroy_bitmap(indexed);
}

// ---- real files ----

namespace {

// A 24-bit row is 39 bytes of pixels padded to 40, and a 16-bit row 26 padded to 28, so a reader
// that forgets the padding shears the picture from the second row on.
const int W = 13;  // odd, so BMP rows carry padding
const int H = 7;

// Components are ints so that they can be computed and shifted without wrapping. bytes_of narrows
// them to single bytes, so they must stay within 0 to 255.
struct Rgb {
   int r, g, b;
};


// Binary mode keeps the bytes as given. An empty header writes the body alone, which is how a
// finished BMP held in memory goes to disk.
void write_file(const std::string &path, const std::string &header, const std::vector<uint8_t> &body)
{
   std::ofstream out(path, std::ios::binary);
   out << header;
   out.write(reinterpret_cast<const char *>(body.data()), static_cast<std::streamsize>(body.size()));
}

// Exactly one newline may follow maxval, because the binary samples start right after it and a
// second one would be read as a sample. A maxval above 255 makes each sample two bytes, high byte
// first, and the body must match.
std::string pnm_header(const char *magic, int maxval)
{
   return std::string(magic) + "\n" + std::to_string(W) + " " + std::to_string(H) + "\n" +
          std::to_string(maxval) + "\n";
}

// depth is the number of bytes per pixel in the body and has to agree with tupleType: 4 for
// RGB_ALPHA, 2 for GRAYSCALE_ALPHA.
std::string pam_header(int depth, const char *tupleType)
{
   return "P7\nWIDTH " + std::to_string(W) + "\nHEIGHT " + std::to_string(H) + "\nDEPTH " + std::to_string(depth) +
          "\nMAXVAL 255\nTUPLTYPE " + tupleType + "\nENDHDR\n";
}

// Builds the same picture on each call, so a test can call it again for the expected values. The x
// * y term gives each row a different step between neighbours, so swapped or shifted rows show up.
std::vector<uint8_t> grey_picture()
{
   std::vector<uint8_t> v(W * H);
   for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
         v[y * W + x] = static_cast<uint8_t>((x * 37 + y * 59 + x * y) % 256);
   // Both ends of the range are forced in. The formula already gives 0 at the first pixel, but at
   // the last it gives 870 % 256 = 102, which is replaced by 255.
   v[0] = 0;
   v[W * H - 1] = 255;
   return v;
}

std::vector<Rgb> colour_picture()
{
   // The fixed seed makes repeated calls return equal pictures. The source files are written from
   // one call and the wanted lumas computed from another, so a varying seed would make them
   // disagree.
   std::mt19937 gen(7);
   std::vector<Rgb> v(W * H);
   for (Rgb &c : v)
      c = {static_cast<int>(gen() & 0xFF), static_cast<int>(gen() & 0xFF), static_cast<int>(gen() & 0xFF)};
   // Black, white and two colours whose luma is an exact half, 28.5 and 58.5, are put in by hand,
   // so the rounding rule is also exercised through real files.
   v[0] = {0, 0, 0};
   v[1] = {255, 255, 255};
   v[2] = {0, 0, 250};
   v[3] = {17, 91, 0};
   return v;
}


// Twelve colours, for the paletted formats.
std::vector<Rgb> few_colours()
{
   // Twelve colours fit a 4-bit palette as well as an 8-bit one. Red climbs in steps of 20, so the
   // colours stay distinct after the palette's cut to 6 bits: 0, 5, 10 and so on up to 55.
   std::vector<Rgb> v(W * H);
   for (int i = 0; i < W * H; i++)
      v[i] = {(i % 12) * 20, 255 - (i % 12) * 16, (i % 12) * 7 + 3};
   return v;
}

// Lays pixels out as R, G, B and, when alpha is given, a fourth byte each. alpha must then hold at
// least as many entries as pixels.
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

// One missing tool skips the whole fixture, so a case that calls another command needs that
// command added to this list.
bool have_tools()
{
   return have_commands("pnmtopng pamtopng ppmtobmp pamtotga ppmtopcx ppmtoilbm convert");
}

// Reads the little-endian size field at offset 14, or gives 0 for data too short to hold it. The
// top byte is widened to unsigned before its shift so that it can't run into a sign bit, as with
// 0xFFFFFFFF.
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
   // The bound i + 2 takes whole triples only, so an empty picture gives an empty list that then
   // fails the comparison with the loaded values.
   for (size_t i = 0; i + 2 < picture.rgb.size(); i += 3)
      out.push_back(luma_601(picture.rgb[i], picture.rgb[i + 1], picture.rgb[i + 2]));
   return out;
}

// Turns a bottom-up uncompressed BMP into the same picture stored top-down.
std::vector<uint8_t> top_down(const std::vector<uint8_t> &bmp)
{
   // The file must have a positive height and uncompressed rows, since rows are moved as blocks of
   // fixed size. Starting from a copy keeps the header, masks, table and anything after the pixels
   // as they were.
   auto get = [&](size_t at) { return int32_t(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | uint32_t(bmp[at + 3]) << 24); };
   const int32_t offset = get(10), width = get(18), height = get(22);
   const int bits = bmp[28] | bmp[29] << 8;
   // Rows are rounded up to whole 32-bit words: 13 pixels at 24 bits are 312 bits, (312 + 31) / 32
   // = 10 words, 40 bytes.
   const size_t row = (size_t(width) * bits + 31) / 32 * 4;
   std::vector<uint8_t> out = bmp;
   for (int32_t y = 0; y < height; y++)
      std::copy_n(&bmp[offset + y * row], row, &out[offset + (height - 1 - y) * row]);
   // A negative height is what marks a BMP as top-down. Height 7 becomes 0xFFFFFFF9, stored low
   // byte first as F9 FF FF FF.
   const uint32_t negative = uint32_t(-height);
   for (int k = 0; k < 4; k++)
      out[22 + k] = uint8_t(negative >> (8 * k));
   return out;
}

// An 8-bit bitmap's values, row by row.
std::vector<uint8_t> values_of(BITMAP *b)
{
   // Copies b->w bytes straight from each line pointer, which is right only at one byte a pixel.
   // The line pointers are used because rows need not be adjacent in memory.
   std::vector<uint8_t> v;
   for (int y = 0; y < b->h; y++)
      v.insert(v.end(), b->line[y], b->line[y] + b->w);
   return v;
}

// The sources, written once for the suite.
class DepthFiles : public ::testing::Test {
 protected:
   // Runs once, before the first SetUp and so before the check for the tools. It therefore only
   // writes files itself and starts no command.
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
      // Alpha runs through many values, starting at 0 and wrapping, for example 7 * 41 = 287 gives
      // 31. The wanted levels are those of the opaque pictures, so a reader that blends with alpha
      // fails.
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

   // Skipping here keeps the test body from running. The sources have been written by then, but
   // nothing would be there to convert them.
   void SetUp() override
   {
      if (!have_tools())
         GTEST_SKIP() << "netpbm or ImageMagick is missing";
   }

   // Runs `command` with IN and OUT replaced by paths in the directory.
   static std::string make(const std::string &command, const std::string &in, const std::string &out)
   {
      // The first IN and then the first OUT are replaced, so a command must contain both, with no
      // earlier word holding those capitals. If one is absent, find gives npos and replace throws.
      // The input path is already in place when OUT is looked for, so it must not contain that
      // word either.
      std::string c = command;
      c.replace(c.find("IN"), 2, "'" + dir + "/" + in + "'");
      c.replace(c.find("OUT"), 3, "'" + dir + "/" + out + "'");
      // A failing tool is reported with its full command, and the path is still returned. As its
      // error output is discarded, the command has to be run by hand to see the message.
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
   // Each row makes a file, confirms that it has the layout the row is named for, works out the
   // wanted levels, may flip it, and then loads it. SCOPED_TRACE adds the row's name to a failure
   // anywhere in that chain, including inside make.
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = make(c.command, c.source, c.out);
      std::vector<uint8_t> bytes = read_bytes(path);
      // Checked before loading, so that a tool writing a different header stops the test with a
      // clear cause and the case doesn't pass while covering another layout.
      if (c.bmpHeader) {
         ASSERT_EQ(header_size(bytes), c.bmpHeader);
      }
      const std::string source = c.source;
      std::vector<uint8_t> want;
      // The levels are read from the file as the tool wrote it, before any flip. A top-down 5-6-5
      // file is thus held to the same answer as its bottom-up twin.
      if (c.sixteen)
         want = lumas_netpbm_reads(path);
      else if (source == "rgb.ppm" || source == "rgba.pam")
         want = lumas(colour_picture());
      else
         want = grey_picture();
      std::string read = path;
      // The flipped copy gets its own name, such as rgbtd-flipped.bmp, so the tool's output stays
      // on disk. From here on bytes and read both refer to the flipped file.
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
      // load zeroes the palette first, so a match shows that loading filled it in. The comparison
      // covers whole entries, including the filler byte beside r, g and b.
      EXPECT_EQ(memcmp(pal, default_palette, sizeof pal), 0) << "not the default palette";
      destroy_bitmap(b);
   }
}

// loadpng keeps a 16-bit sample's high byte (255 and 511 would give 0 and 1);
// depth maps read through libpng here round instead: v * 255 / 65535 to the
// nearest, so 255 and 256 give 1, 511 gives 2, 0x8000 gives 128.
TEST_F(DepthFiles, SixteenBitGreyPngRoundsToEightBits)
{
   // Scaling by 255 / 65535 is dividing by 257: 128 gives 0.498 and so 0, 255 gives 0.992 and so
   // 1, 511 gives 1.988 and so 2, 0x8000 gives 127.504 and so 128. With an odd divisor no sample
   // falls on an exact half.
   const std::vector<int> samples = {0, 128, 255, 256, 511, 0x8000, 0xFFFF};
   std::vector<uint8_t> body;
   // PNM stores wide samples high byte first, hence the shifted byte before the low one.
   for (int s : samples)
      body.insert(body.end(), {uint8_t(s >> 8), uint8_t(s)});
   write_file(dir + "/row16.pgm", "P5\n7 1\n65535\n", body);
   const std::string path = make("pnmtopng IN > OUT", "row16.pgm", "row16.png");
   const std::vector<uint8_t> bytes = read_bytes(path);
   int w = 0, h = 0;
   std::vector<uint8_t> levels;
   ASSERT_TRUE(read_grey16_png(bytes, &w, &h, &levels));
   EXPECT_EQ(w, 7);
   EXPECT_EQ(h, 1);
   EXPECT_EQ(levels, (std::vector<uint8_t>{0, 0, 1, 1, 2, 128, 255}));

   // Anything else is left to the usual reader.
   const std::string eight = make("pnmtopng -force IN > OUT", "grey.pgm", "grey8-check.png");
   EXPECT_FALSE(read_grey16_png(read_bytes(eight), &w, &h, &levels));
   std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
   EXPECT_FALSE(read_grey16_png(cut, &w, &h, &levels));
   // levels held seven values after the good read, so an empty vector here shows that a refused
   // file leaves no old or partial levels behind.
   EXPECT_TRUE(levels.empty());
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
      // The indices depend on the order in which each tool stored the colours, so they can't be
      // brightness. Taking such a file for grey levels would give a meaningless depth map.
      EXPECT_FALSE(holds_grey_levels(bytes, ext));
      PALETTE pal;
      std::string reason;
      BITMAP *b = load(path, pal, &reason);
      ASSERT_NE(b, nullptr) << reason;
      const std::vector<uint8_t> values = values_of(b);
      // Indices differ from tool to tool, so each pixel is compared through the palette. Palette
      // components have 6 bits, hence the >> 2, and the three are packed into one number for a
      // single check: pixel 1 is 20, 239, 10, which becomes 5, 59, 2 and 5059002.
      for (int i = 0; i < W * H; i++) {
         const RGB &e = pal[values[i]];
         ASSERT_EQ(e.r * 1000000 + e.g * 1000 + e.b,
                   (colours[i].r >> 2) * 1000000 + (colours[i].g >> 2) * 1000 + (colours[i].b >> 2))
            << "pixel " << i << " index " << int(values[i]);
      }
      destroy_bitmap(b);
   }
}

// ---- rewriting BMP headers, on files built here ----

namespace {

// Describes a BMP field by field so that a test can set values that contradict each other; build
// writes them without checking. The defaults give a 2 by 2, 8-bit, uncompressed picture with the
// 124-byte header, still lacking its table and data.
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


// Turns the description into file bytes: 14 bytes of file header, the info header, perhaps masks,
// then table, gap, data and trailer. The header must be at least 40 bytes, because fields up to
// offset 49 are written whatever its size. Bytes not set, the gap among them, stay zero.
std::vector<uint8_t> build(const Bmp &b)
{
   // A 40-byte header has no room for the masks, so with compression 3 they follow it as 12 extra
   // bytes. Longer headers hold them inside, but either way they start at 14 + 40 = 54, so one
   // write below serves both.
   const bool outsideMasks = b.header == 40 && b.compression == 3;
   const size_t tableAt = 14 + b.header + (outsideMasks ? 12 : 0);
   // For eight_bit with a 124-byte header the table starts at 138 and the data at 138 + 40 = 178;
   // with a 40-byte header they start at 54 and 94.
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
   // The total size is written last, once the data and trailer have been appended.
   put_le32(&f[2], uint32_t(f.size()));
   return f;
}

// Entry i is the grey 8 * i, which loads as 2 * i in a 6-bit palette, so a table read from the
// wrong offset gives wrong entries. Up to 32 entries stay distinct; beyond that the byte wraps.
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
         // Indices are kept raw so that a test sees which entry a pixel uses. At other depths the
         // components are taken with the bitmap's own layout, and alpha is left out.
         const int c = getpixel(b, x, y);
         rows[y][x] = depth == 8 ? c : getr_depth(depth, c) << 16 | getg_depth(depth, c) << 8 | getb_depth(depth, c);
      }
   return rows;
}

class BmpRewrite : public ::testing::Test {
 protected:
   void SetUp() override
   {
      // The conversion mode is global to the library. With it off, bitmaps keep the depth of their
      // file, which pixels_of relies on to tell indices from colours; TearDown puts the old mode
      // back for the tests that follow.
      oldConversion = get_color_conversion();
      set_color_conversion(COLORCONV_NONE);
   }
   void TearDown() override { set_color_conversion(oldConversion); }
   int oldConversion = 0;
};

// Each stored row is two pixels and two padding bytes. The sign of h alone decides what the same
// data shows: with 2 the first stored row 1, 2 is the bottom one, with -2 the top one.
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

// Pixels are stored blue first, so 30 20 10 reads as 0x102030. The fourth byte lies outside the
// three masks, and the first pixel sets it to 0xFF so that a reader letting it leak into the
// colour is noticed.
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

   // The table starts at 138 and the data at 138 + 40 + 20 = 198, so the 60 bytes between have
   // room for 15 quads, far fewer than the 256 that a zero count stands for at 8 bits.
   Bmp spaced = eight_bit(124, 2);
   spaced.gap = 20;                 // e.g. a colour profile before the data
   spaced.trailer = {9, 9, 9, 9};   // and another after it
   spaced.used = 0;                 // all 256 entries, but only 10 fit before the data
   cases.push_back({"V5 8-bit with room around the data", spaced, {{3, 4}, {1, 2}}, false});

   // A pair is a count and a value; a zero count starts an escape. This reads: two 5s, end of
   // line, one 7, one 9, end of picture, with the bottom row first.
   Bmp rle8 = eight_bit(124, 2);
   rle8.compression = 1;
   rle8.data = {2, 5, 0, 0, 1, 7, 1, 9, 0, 1};
   cases.push_back({"V5 run-length 8-bit", rle8, {{7, 9}, {5, 5}}, false});

   // At 4 bits a run alternates between the two halves of its value byte, high half first, so 2,
   // 0x35 gives 3, 5.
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
   // The first 5s fill the bottom row and the rest run past its end without wrapping into the
   // next. The delta of 200, 200 then leaves the picture, so none of the 9s may appear and the top
   // row stays 0.
   Bmp hostile = eight_bit(124, 2);
   hostile.compression = 1;
   hostile.data.clear();
   for (int k = 0; k < 50; k++)
      hostile.data.insert(hostile.data.end(), {255, 5});
   hostile.data.insert(hostile.data.end(), {0, 2, 200, 200});
   for (int k = 0; k < 50; k++)
      hostile.data.insert(hostile.data.end(), {255, 9});
   cases.push_back({"run-length 8-bit far outside", hostile, {{0, 0}, {5, 5}}, false});
   // The bottom row stores two of its three pixels, and the skipped one reads as 0. The three
   // literals reach the last pixel of the top row, so the data counts as complete.
   Bmp unmarked = eight_bit(124, 2);
   unmarked.w = 3;
   unmarked.compression = 1;
   unmarked.data = {2, 6, 0, 0, 0, 3, 1, 2, 3, 0};
   cases.push_back({"run-length 8-bit without an end mark", unmarked, {{1, 2, 3}, {6, 6, 0}}, false});
   // Five literals at 4 bits take three bytes, the last half unused, and one more byte pads them
   // to whole words. The 0, 1 after that is the end mark.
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

   // Pixels start at the high bit: 0x40 is 0, 1 for the bottom row and 0x80 is 1, 0 for the top
   // one. A zero count means two entries at this depth.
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
      // A bottom-up 40-byte file needs no change and must come back byte for byte. The others must
      // end up with a 40-byte header, whichever header they began with.
      if (c.unchanged) {
         EXPECT_EQ(file, original);
      } else {
         EXPECT_EQ(header_size(file), 40u);
      }
      PALETTE pal;
      BITMAP *b = bmp_from_memory(file, pal);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(pixels_of(b), c.want);
      // The 4-bit and 1-bit files load as 8-bit bitmaps too, so their tables are checked here as
      // well. Entry 3, for example, is 24 in the file and 6 in the palette.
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
   // The picture is 3 by 2, so the run-length data has to reach the third pixel of the top row.
   // Six literals at 4 bits need three bytes and only two are there. Uncompressed, two rows of 4
   // bytes are needed, so even a missing padding byte counts as an early end.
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
      // A refused file must be left as it was, so the check needs a copy taken before the call.
      const std::vector<uint8_t> original = file;
      Reason reason = Reason::None;
      EXPECT_FALSE(rewrite_modern_bmp(file, &reason));
      EXPECT_EQ(reason, Reason::EndsEarly);
      EXPECT_EQ(file, original);
   }
}

TEST_F(BmpRewrite, OsTwoFilesPassAsTheyAre)
{
   // This layout is 14 bytes of file header, a 12-byte info header, two 3-byte table entries and
   // two rows of 4 bytes, 40 in all. The data therefore starts at offset 32, and the second stored
   // row at 36.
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
   // b is built afresh for each case, so that one departure from an acceptable file doesn't carry
   // over into the next case.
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

   // A refusal has to do three things: return false, give a reason and leave the bytes alone. The
   // reason is reset for each case so that an earlier one can't satisfy the check.
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<uint8_t> original = build(c.bmp);
      std::vector<uint8_t> file = original;
      Reason reason = Reason::None;
      EXPECT_FALSE(rewrite_modern_bmp(file, &reason));
      EXPECT_NE(reason, Reason::None);
      EXPECT_EQ(file, original);
   }

   // Only the first signature byte differs from a file that is accepted elsewhere, so the refusal
   // can come from nothing else.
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
      // The lengths run from 0 to one byte short of the full file, so the cuts fall inside the
      // headers, the masks or table, and the pixel data. The size is checked as well, since a
      // refusal must not resize the buffer.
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
   // The lowest 32-bit integer has no positive counterpart of its own width, so a plain negation
   // to get the row count would overflow.
   huge.h = INT32_MIN;
   f = build(huge);
   EXPECT_FALSE(rewrite_modern_bmp(f, &reason));
   // The headers end at 138 and the file at 186. Offsets 0 and 100 point into the headers, the
   // other two far past the end.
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
      // Fully random fields would almost always be refused early. Offsets below 320, small sizes
      // about half the time, widths 0 to 8 and heights -4 to 4, and real bit depths let some files
      // get as far as being rewritten.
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
      // Files accepted unchanged keep whatever header they had, such as the 12-byte one, so the
      // checks below hold only for those that were rewritten.
      if (!accepted || g == before)
         continue;
      auto get = [&](size_t at) { return g[at] | g[at + 1] << 8 | g[at + 2] << 16 | uint32_t(g[at + 3]) << 24; };
      ASSERT_GE(g.size(), 54u);
      ASSERT_EQ(header_size(g), 40u);
      // The size field must match the new length, the data offset must lie within the file, and
      // the height must have its sign bit clear, since a rewritten picture is bottom-up.
      ASSERT_EQ(get(2), g.size());
      ASSERT_LE(get(10), g.size());
      ASSERT_LT(get(22), 0x80000000u);
   }

   // An empty file and one that stops inside the file header must both give a null bitmap.
   EXPECT_EQ(bmp_from_memory({}, nullptr), nullptr);
   EXPECT_EQ(bmp_from_memory({'B', 'M', 0, 0}, nullptr), nullptr);
}

// ---- scaling ----

TEST(ScaleDepthValues, InvertsThenScalesRounding)
{
   struct Case {
      std::vector<uint8_t> in;
      bool invert;
      int depth;
      std::vector<uint8_t> want;
   };
   // A depth of -1 leaves the values unscaled, and 255 or more changes nothing. Between, each
   // value becomes v * depth / 255 to the nearest: 51 at 100 gives 20, and 2 gives 0.78, so 1.
   // Since 255 is odd, no product falls on an exact half.
   const Case cases[] = {
      {{0, 1, 128, 255}, false, -1, {0, 1, 128, 255}},
      {{0, 1, 128, 255}, true, -1, {255, 254, 127, 0}},
      {{0, 127, 128, 255}, false, 1, {0, 0, 1, 1}},              // 127/255 < 1/2 < 128/255
      {{63, 64, 191, 192}, false, 2, {0, 1, 1, 2}},              // 126/255, 128/255, 382/255, 384/255
      {{0, 1, 2, 51, 128, 255}, false, 100, {0, 0, 1, 20, 50, 100}},
      {{0, 2, 128, 255}, true, 100, {100, 99, 50, 0}},           // inverted first: 255, 253, 127, 0
      {{0, 77, 255}, false, 0, {0, 0, 0}},
      {{0, 77, 255}, false, 255, {0, 77, 255}},
      {{0, 77, 255}, false, 300, {0, 77, 255}},
   };
   for (const Case &c : cases) {
      // The scaling works in place, so it is given a copy and the case's own input stays as
      // written.
      std::vector<uint8_t> v = c.in;
      scale_depth_values(v, c.invert, c.depth);
      EXPECT_EQ(v, c.want) << "invert " << c.invert << " depth " << c.depth;
   }
}
